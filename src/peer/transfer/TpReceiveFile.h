// A file being received: written as an unnamed file in its final folder (or, where the file
// system has none, under a temporary name beside its final path) and named only when complete,
// so a failed or stopped receive leaves nothing under the final name and never replaces what
// is there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

class TpReceiveFile {
 public:
  // Makes the folders and an empty temporary file; nullptr when that fails.
  static std::unique_ptr<TpReceiveFile> open(const std::string& finalPath);
  ~TpReceiveFile();  // discards unless committed
  TpReceiveFile(const TpReceiveFile&) = delete;
  TpReceiveFile& operator=(const TpReceiveFile&) = delete;

  // All bytes or false.
  bool write(std::string_view bytes);
  // Flushes, closes and moves the file to its final path, which must still be free. False
  // (and the temporary file gone) when any step fails.
  bool commit();
  // Closes and removes the temporary file. Harmless twice.
  void discard();
  uint64_t written() const { return written_; }
  const std::string& finalPath() const { return finalPath_; }
  const std::string& tempPath() const { return tempPath_; }  // empty for an unnamed file

 private:
  TpReceiveFile(std::string finalPath, std::string tempPath, int fd);
  // A new file under a hidden name beside `finalPath`, its name in `tempPath`; -1 on failure.
  static int makeNamed(const std::string& finalPath, std::string& tempPath);
  // Copies the unnamed file's bytes into a named one and moves that into place.
  bool commitCopy();

  const std::string finalPath_;
  const std::string tempPath_;
  int fd_ = -1;
  uint64_t written_ = 0;
  bool done_ = false;
};

}  // namespace tw
