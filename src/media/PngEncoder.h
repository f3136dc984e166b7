// 8-bit RGBA PNG through libpng, alpha kept (un-premultiplied on the way out).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "media/Bitmap.h"
#include "media/ImageInfo.h"

namespace tw::media {

class PngEncoder {
 public:
  // nullopt for an empty bitmap or no memory.
  static std::optional<std::vector<uint8_t>> encode(const Bitmap& bitmap);
  // Encodes and replaces `path` atomically (the folder must exist).
  static ImageError encodeToFile(const Bitmap& bitmap, const std::filesystem::path& path);
};

}  // namespace tw::media
