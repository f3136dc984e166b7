// Baseline JPEG through libjpeg-turbo. JPEG has no alpha, so pixels are composited over a
// background colour (white unless asked otherwise): a transparent area comes out white.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "media/Bitmap.h"
#include "media/ImageInfo.h"

namespace tw::media {

struct JpegEncodeOptions {
  // 1 (smallest) to 100 (best); values outside are clamped. From 90 up chroma is kept at full
  // resolution, as thumbnails and avatars are small enough for it to show. The default is the
  // application's 1.0, what photos, avatars and thumbnails are all saved with.
  int quality = 100;
  uint8_t backgroundRed = 255;
  uint8_t backgroundGreen = 255;
  uint8_t backgroundBlue = 255;
};

class JpegEncoder {
 public:
  // The application gives quality as a fraction: 1.0 is 100, 0.5 is 50; clamped to 1..100.
  static int qualityFromFraction(double fraction);

  // nullopt for an empty bitmap, a side above JPEG's 65,500 limit or no memory.
  static std::optional<std::vector<uint8_t>> encode(const Bitmap& bitmap,
                                                    const JpegEncodeOptions& options = {});
  // Encodes and replaces `path` atomically (the folder must exist). kInvalidArgument for what
  // encode() refuses by size, kIo when the file cannot be written.
  static ImageError encodeToFile(const Bitmap& bitmap, const std::filesystem::path& path,
                                 const JpegEncodeOptions& options = {});
};

}  // namespace tw::media
