/*
 * One `ok` flag runs through every step after the temporary file exists: a failure skips the steps
 * that follow except the close, and ends in the single cleanup at the bottom.
 */
#include "media/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tw::media {

ImageError AtomicFile::write(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  if (path.empty() || !path.has_filename()) return ImageError::kInvalidArgument;
  std::string temp = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return ImageError::kIo;
  // mkstemp creates the file readable by its owner alone; this opens it for reading by others.
  bool ok = ::fchmod(fd, 0644) == 0;
  const uint8_t* p = bytes.data();
  uint64_t left = bytes.size();
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<uint64_t>(n);
  }
  // Synced before the rename, so that the new name cannot reach the disk ahead of its bytes.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return ImageError::kIo;
  }
  return ImageError::kNone;
}

}  // namespace tw::media
