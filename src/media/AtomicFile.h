// Writes a file under a temporary name in the same folder and renames it into place, so readers
// never see a half-written picture and a failed write leaves no file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "media/ImageInfo.h"

namespace tw::media {

class AtomicFile {
 public:
  // Replaces `path` with `bytes`. The folder must exist. kIo on any failure (short write, full
  // disk, failed sync or rename), after removing the temporary file.
  static ImageError write(const std::filesystem::path& path, std::span<const uint8_t> bytes);
};

}  // namespace tw::media
