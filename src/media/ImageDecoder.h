// Decodes JPEG, PNG and GIF (first frame) into premultiplied RGBA. Every decode probes the header
// first and refuses a picture above the pixel budget before allocating for it; truncated or
// malformed data is an error, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "media/Bitmap.h"
#include "media/ByteSource.h"
#include "media/ImageInfo.h"

namespace tw::media {

// 64 megapixels: a 256 MB bitmap, far above any photo a phone sends, far below a bomb.
inline constexpr uint64_t kDefaultMaxPixels = uint64_t{64} << 20;

struct RowProgress {
  uint32_t rowsDone = 0;  // decoded rows, of `rows` in all
  uint32_t rows = 0;
  // The scaled picture so far, whose first outputRows rows are final. Valid during the call.
  const Bitmap* output = nullptr;
  uint32_t outputRows = 0;
};

struct DecodeOptions {
  // Pictures whose header claims more pixels than this are refused with kTooLarge.
  uint64_t maxPixels = kDefaultMaxPixels;
  // Bytes the decoder may hold beside the picture it returns: libjpeg's whole-file coefficient
  // buffers (progressive and multi-scan JPEG) and the passes of a downscaled interlaced PNG.
  // A file needing more is refused with kTooLarge before that memory is taken, whatever size
  // it claims. 0: a few bytes per pixel of maxPixels.
  uint64_t maxWorkingMemory = 0;
  // When non-zero, JPEG is decoded with DCT scaling to the smallest size whose width is at least
  // targetWidth and whose height is at least targetHeight (never above the full size). A zero
  // side sets no bound on that side. Other formats always decode at full size.
  uint32_t targetWidth = 0;
  uint32_t targetHeight = 0;
  // Called after each decoded row where the decoder works row by row while scaling (JPEG,
  // non-interlaced PNG); false stops the decode with kCancelled. It lets a worker be stopped
  // within a large picture, follow its progress and show the rows done.
  std::function<bool(const RowProgress&)> onRow;
};

struct DecodeResult {
  ImageError error = ImageError::kNone;
  // The format, full pixel size and orientation read from the header (set whenever the probe
  // succeeded, also when the decode then failed). Pixels are decoded as stored; turning them
  // upright is the caller's choice (ImageScaler::orient).
  ImageInfo info;
  // Empty unless error is kNone.
  Bitmap bitmap;

  bool ok() const { return error == ImageError::kNone; }
};

class ImageDecoder {
 public:
  static DecodeResult decode(std::span<const uint8_t> bytes, const DecodeOptions& options = {});
  static DecodeResult decodeFile(const std::filesystem::path& path,
                                 const DecodeOptions& options = {});
  static DecodeResult decode(ByteSource& source, const DecodeOptions& options = {});

  // Decodes and area-averages to exactly width x height (the caller picks the aspect ratio,
  // after a probe). JPEG is DCT-scaled towards that size and then averaged row by row as it is
  // decoded, and non-interlaced PNG is averaged row by row, so the full-size picture is never
  // held in memory. Interlaced PNG is read only as far as its passes give every 8th, 4th or
  // 2nd pixel on each side (the sparsest that still reaches the size, or that fits the working
  // memory), and that sample is averaged. GIF is decoded at full size first. The pixel budget
  // applies to the source as in decode(); options' target is replaced by width x height. A zero
  // side gives kInvalidArgument.
  static DecodeResult decodeScaled(std::span<const uint8_t> bytes, uint32_t width, uint32_t height,
                                   const DecodeOptions& options = {});
  static DecodeResult decodeFileScaled(const std::filesystem::path& path, uint32_t width,
                                       uint32_t height, const DecodeOptions& options = {});
  static DecodeResult decodeScaled(ByteSource& source, uint32_t width, uint32_t height,
                                   const DecodeOptions& options = {});

 private:
  // outWidth x outHeight of 0 x 0 keeps the decoded size.
  static DecodeResult run(ByteSource& source, const DecodeOptions& options, uint32_t outWidth,
                          uint32_t outHeight);
};

}  // namespace tw::media
