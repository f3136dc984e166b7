// Sequential input for the probes and decoders, over memory or an open file, so that a large file
// from a peer is streamed rather than read whole into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

namespace tw::media {

class ByteSource {
 public:
  // Reads `bytes`; the span must outlive the source.
  static ByteSource fromMemory(std::span<const uint8_t> bytes);
  // nullopt when the file cannot be opened for reading.
  static std::optional<ByteSource> openFile(const std::filesystem::path& path);
  // Takes an open descriptor (closed in every case) and reads it from its first byte;
  // nullopt unless it is a regular file.
  static std::optional<ByteSource> adoptFd(int fd);

  ByteSource(ByteSource&& other) noexcept;
  ByteSource& operator=(ByteSource&& other) noexcept;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;
  ~ByteSource();

  // Copies up to `size` bytes into `out`; fewer only at the end of the data or on a read error.
  size_t read(void* out, size_t size);
  // Reads exactly `size` bytes, or returns false.
  bool readExact(void* out, size_t size) { return read(out, size) == size; }
  // Moves `count` bytes on; false when that passes the end of the data.
  bool skip(uint64_t count);
  // Back to the first byte.
  bool rewind();
  // The open file's descriptor (still owned by the source); -1 for memory.
  int fd() const;
  // Bytes in all, as the file or memory held them when the source was made.
  uint64_t size() const { return file_ ? fileSize_ : memory_.size(); }

 private:
  ByteSource() = default;

  std::span<const uint8_t> memory_;
  uint64_t position_ = 0;
  std::FILE* file_ = nullptr;
  uint64_t fileSize_ = 0;
};

}  // namespace tw::media
