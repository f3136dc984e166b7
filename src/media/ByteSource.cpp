#include "media/ByteSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace tw::media {

ByteSource ByteSource::fromMemory(std::span<const uint8_t> bytes) {
  ByteSource s;
  s.memory_ = bytes;
  return s;
}

std::optional<ByteSource> ByteSource::openFile(const std::filesystem::path& path) {
  // Non-blocking open, so that a FIFO named like a picture cannot stall the caller; only
  // regular files are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  return adoptFd(fd);
}

std::optional<ByteSource> ByteSource::adoptFd(int fd) {
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return std::nullopt;
  }
  ByteSource s;
  s.file_ = f;
  s.fileSize_ = static_cast<uint64_t>(st.st_size);
  return s;
}

// The handle is taken out of `other`, so exactly one destructor closes it.
ByteSource::ByteSource(ByteSource&& other) noexcept
    : memory_(other.memory_),
      position_(other.position_),
      file_(std::exchange(other.file_, nullptr)),
      fileSize_(other.fileSize_) {}

ByteSource& ByteSource::operator=(ByteSource&& other) noexcept {
  // Without this test a self-move would close the file it is meant to keep.
  if (this != &other) {
    if (file_) std::fclose(file_);
    memory_ = other.memory_;
    position_ = other.position_;
    file_ = std::exchange(other.file_, nullptr);
    fileSize_ = other.fileSize_;
  }
  return *this;
}

ByteSource::~ByteSource() {
  if (file_) std::fclose(file_);
}

size_t ByteSource::read(void* out, size_t size) {
  if (file_) {
    const size_t n = std::fread(out, 1, size, file_);
    position_ += n;
    return n;
  }
  const uint64_t left = memory_.size() - position_;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(left, size));
  if (n) std::memcpy(out, memory_.data() + position_, n);
  position_ += n;
  return n;
}

bool ByteSource::skip(uint64_t count) {
  const uint64_t size = file_ ? fileSize_ : memory_.size();
  // Compares with what is left instead of adding, because `position_ + count` could wrap. The min
  // keeps the subtraction from wrapping if a file has grown since it was opened. With size 100 and
  // position 90, skip(10) succeeds and skip(11) goes to the end and fails.
  if (count > size - std::min(position_, size)) {
    position_ = size;
    if (file_) std::fseek(file_, 0, SEEK_END);
    return false;
  }
  if (file_ && ::fseeko(file_, static_cast<off_t>(count), SEEK_CUR) != 0) return false;
  position_ += count;
  return true;
}

int ByteSource::fd() const { return file_ ? ::fileno(file_) : -1; }

bool ByteSource::rewind() {
  position_ = 0;
  // A successful seek also clears the end-of-file mark, so a fully read file can be read again.
  if (file_) return ::fseeko(file_, 0, SEEK_SET) == 0;
  return true;
}

}  // namespace tw::media
