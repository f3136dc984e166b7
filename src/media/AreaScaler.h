// Area-averaging resize fed one source row at a time, top to bottom, so that a decoder can
// shrink a picture while it decodes it and never hold more than the result and a few rows.
//
// Every destination pixel is the mean of the source area it covers, partly covered source
// pixels weighted by the covered fraction. On an axis that grows, a destination pixel inside one
// source pixel takes its value and one across a boundary blends the two by coverage (nearest
// neighbour with coverage-weighted seams, not bilinear).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/Bitmap.h"

namespace tw::media {

class AreaScaler {
 public:
  // nullopt for a zero side or no memory (the destination bitmap is allocated here).
  static std::optional<AreaScaler> create(uint32_t sourceWidth, uint32_t sourceHeight,
                                          uint32_t width, uint32_t height);

  // The next source row: sourceWidth premultiplied RGBA pixels. Rows past the last are ignored.
  void pushRow(const uint8_t* rgba);
  // True once every source row has been pushed.
  bool complete() const { return nextSourceRow_ == sourceHeight_; }
  // The result so far: its first finishedRows() rows are final, the others transparent or
  // partly summed.
  const Bitmap& output() const { return dest_; }
  uint32_t finishedRows() const { return nextDestRow_; }
  // The result; rows whose sources were never pushed stay transparent.
  Bitmap take() { return std::move(dest_); }

 private:
  // The source pixels one destination pixel covers along one axis, with their weights.
  struct Taps {
    std::vector<uint32_t> first;   // per destination pixel
    std::vector<uint32_t> offset;  // into weights, per destination pixel, plus one at the end
    std::vector<float> weights;
  };
  static Taps makeTaps(uint32_t sourceLength, uint32_t destLength);

  AreaScaler() = default;
  void finishRow(uint32_t y);

  uint32_t sourceWidth_ = 0;
  uint32_t sourceHeight_ = 0;
  Taps across_;
  Taps down_;
  Bitmap dest_;
  std::vector<float> scaledRow_;
  // Sums of the destination rows still open, by row number modulo ring_.
  std::vector<float> sums_;
  uint32_t ring_ = 0;
  uint32_t nextSourceRow_ = 0;
  uint32_t nextDestRow_ = 0;
};

}  // namespace tw::media
