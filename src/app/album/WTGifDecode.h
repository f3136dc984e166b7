// Splits an animated GIF into its frames, lets the image layer decode each frame as a one-frame
// GIF file, and composites them by disposal method into one full picture per frame. The input is
// a file sent by a peer: every read is bounded by the buffer, and the frame count, canvas size and
// total snapshot memory are capped.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/album/AnimatedGifFrame.h"
#include "media/Bitmap.h"

namespace tw {

struct GifAnimation {
  // The frames shown, each paired with the snapshot of the canvas after it; delays of 0 are
  // already raised to 10.
  std::vector<AnimatedGifFrame> frames;
  std::vector<media::Bitmap> snapshots;
  // Sum of the shown frames' delays, in seconds.
  double totalSeconds = 0;
};

class WTGifDecode {
 public:
  // Frames beyond this are not read.
  static constexpr size_t kMaxFrames = 1000;
  // The logical screen may hold at most this many pixels.
  static constexpr uint64_t kMaxCanvasPixels = uint64_t{16} << 20;
  // Snapshots stop being added once they would take more than this.
  static constexpr uint64_t kMaxSnapshotBytes = uint64_t{512} << 20;

  static bool isGifImage(std::span<const uint8_t> bytes);

  // One record per graphic control block, in file order. Empty for data that is not a GIF, or
  // when `cancel` was set.
  static std::vector<AnimatedGifFrame> splitFrames(std::span<const uint8_t> bytes,
                                                   const std::atomic<bool>& cancel);

  // nullopt when nothing decodes, the canvas is too large, or `cancel` was set.
  static std::optional<GifAnimation> composite(std::vector<AnimatedGifFrame> frames,
                                               const std::atomic<bool>& cancel);

  static std::optional<GifAnimation> decode(std::span<const uint8_t> bytes,
                                            const std::atomic<bool>& cancel);
};

}  // namespace tw
