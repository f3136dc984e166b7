// Tells a picture's format by its first bytes and reads its pixel size from the header alone, so
// callers can refuse a picture before anything is decoded or allocated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "media/ByteSource.h"
#include "media/ImageInfo.h"

namespace tw::media {

class ImageProbe {
 public:
  // Longest prefix formatOf() looks at.
  static constexpr size_t kMagicBytes = 8;

  // The format named by the magic bytes at the start of `head` (JPEG FF D8 FF, the PNG
  // signature, "GIF87a" / "GIF89a"); kUnknown for anything else or too few bytes.
  static ImageFormat formatOf(std::span<const uint8_t> head);

  // Format and pixel size from the header. nullopt for an unknown format, a header that ends
  // early or is malformed, or a zero side.
  static std::optional<ImageInfo> probe(std::span<const uint8_t> bytes);
  static std::optional<ImageInfo> probeFile(const std::filesystem::path& path);
  // Reads from the first byte of `source`; leaves its position anywhere.
  static std::optional<ImageInfo> probe(ByteSource& source);
};

}  // namespace tw::media
