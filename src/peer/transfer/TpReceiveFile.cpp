#include "peer/transfer/TpReceiveFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "peer/transfer/TpSpareFiles.h"
#include "rt/Log.h"

namespace tw {

namespace {

// Makes the folder a received file goes into; true when it is there now.
bool makeParentFolder(const std::filesystem::path& target) {
  if (!target.has_parent_path()) return false;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  return !ec;
}

}  // namespace

std::unique_ptr<TpReceiveFile> TpReceiveFile::open(const std::string& finalPath) {
  namespace fs = std::filesystem;
  const fs::path target(finalPath);
  if (finalPath.empty() || !target.has_filename()) return nullptr;
  // The folder is made when a file cannot be made in it, not looked for before each file: the
  // files of a batch go into a folder that is there already.
  const std::string folder = target.parent_path().string();
  // An unnamed file in the same folder, made ahead where it can be: nothing shows under any
  // name until the commit names it, and nothing is left behind if the process dies first.
  int unnamed = TpSpareFiles::shared().take(folder);
  if (unnamed < 0 && makeParentFolder(target)) unnamed = TpSpareFiles::shared().take(folder);
  if (unnamed >= 0) {
    return std::unique_ptr<TpReceiveFile>(new TpReceiveFile(finalPath, std::string(), unnamed));
  }
  // Else a hidden name of its own in the same folder, so the final move is a rename on one
  // file system and no other receive can pick it.
  std::string tempPath;
  int fd = makeNamed(finalPath, tempPath);
  if (fd < 0 && makeParentFolder(target)) fd = makeNamed(finalPath, tempPath);
  if (fd < 0) {
    rt::logf("cannot create a file to receive %s into", finalPath.c_str());
    return nullptr;
  }
  return std::unique_ptr<TpReceiveFile>(new TpReceiveFile(finalPath, std::move(tempPath), fd));
}

int TpReceiveFile::makeNamed(const std::string& finalPath, std::string& tempPath) {
  const std::filesystem::path target(finalPath);
  // Appended, not "." + a temporary: GCC 12 warns falsely (-Wrestrict) on that form.
  std::string name = ".";
  name += target.filename().string();
  name += ".part-XXXXXX";
  std::string pattern = (target.parent_path() / name).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd >= 0) tempPath = buffer.data();
  return fd;
}

bool TpReceiveFile::commitCopy() {
  std::string tempPath;
  const int out = makeNamed(finalPath_, tempPath);
  if (out < 0) return false;
  loff_t from = 0;
  uint64_t left = written_;
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = ::copy_file_range(fd_, &from, out, nullptr, left, 0);
    ok = n > 0;
    if (ok) left -= static_cast<uint64_t>(n);
  }
  ok = ok && ::fsync(out) == 0;
  ok = (::close(out) == 0) && ok;
  ok = ok && ::link(tempPath.c_str(), finalPath_.c_str()) == 0;
  ::unlink(tempPath.c_str());
  return ok;
}

TpReceiveFile::TpReceiveFile(std::string finalPath, std::string tempPath, int fd)
    : finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)), fd_(fd) {}

TpReceiveFile::~TpReceiveFile() { discard(); }

bool TpReceiveFile::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool TpReceiveFile::commit() {
  if (fd_ < 0 || done_) return false;
  bool ok = ::fsync(fd_) == 0;
  if (tempPath_.empty()) {
    // Named while open; like link(), refused when the name exists. Where naming an unnamed
    // file fails for another reason, the bytes go out under a name of their own instead, and
    // later receives make named files from the start.
    // A file made ahead may have outlived its folder: the folder is made again.
    if (ok && !TpSpareFiles::link(fd_, finalPath_) &&
        !(errno == ENOENT && makeParentFolder(finalPath_) && TpSpareFiles::link(fd_, finalPath_))) {
      ok = errno != EEXIST;
      if (ok) {
        rt::logf("cannot name a received file in place; receiving into named files from now");
        TpSpareFiles::shared().disable();
        ok = commitCopy();
      }
    }
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
  } else {
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    // link() refuses an existing target: what is there already stays.
    ok = ok && ::link(tempPath_.c_str(), finalPath_.c_str()) == 0;
    ::unlink(tempPath_.c_str());
  }
  done_ = true;
  if (!ok) rt::logf("received file not moved into place: %s", finalPath_.c_str());
  return ok;
}

void TpReceiveFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!done_) {
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    done_ = true;
  }
}

}  // namespace tw
