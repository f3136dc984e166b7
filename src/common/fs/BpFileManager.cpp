#include "common/fs/BpFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "rt/Log.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

// Components as the platform counts them: a leading "/" is one, and so is a closing "/" after
// a name ("tmp/x/" has three).
size_t componentCount(std::string_view path) {
  size_t count = 0;
  if (!path.empty() && path.front() == '/') ++count;
  size_t names = 0;
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) ++names;
    i = end + 1;
  }
  count += names;
  if (names > 0 && path.back() == '/') ++count;
  return count;
}

std::string_view withoutClosingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// "/tmp/x" -> "/tmp", "/tmp/" -> "/", "x" -> "".
std::string parentOf(std::string_view path) {
  path = withoutClosingSlashes(path);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(withoutClosingSlashes(path.substr(0, slash)));
}

bool statOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }
bool lstatOf(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

std::string temporarySibling(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tw-%016llx", static_cast<unsigned long long>(random()));
  return path + suffix;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies a regular file to a path where nothing may exist yet; leaves nothing behind on failure.
bool copyRegularFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  if (ok && ::fsync(out) != 0) ok = false;
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (!ok) ::unlink(to.c_str());
  return ok;
}

// The move between file systems: copy, then remove the original.
bool moveAcrossDevices(const std::string& from, const std::string& to) {
  struct stat st;
  if (!lstatOf(from, st)) return false;
  if (S_ISREG(st.st_mode)) {
    if (!copyRegularFile(from, to, st.st_mode)) return false;
    if (::unlink(from.c_str()) != 0) {
      ::unlink(to.c_str());
      return false;
    }
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path target = fs::read_symlink(from, ec);
    if (ec || ::symlink(target.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) != 0) {
      ::unlink(to.c_str());
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    // Making the top folder first claims the target, so a folder that appears there meanwhile
    // is never merged into.
    if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) return false;
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::remove_all(from, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(to, ignored);
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool BpFileManager::mkDir(std::string_view path) {
  const size_t components = componentCount(path);
  if (components == 0) return false;
  const std::string p(path);
  if (components == 1) return ::mkdir(p.c_str(), 0777) == 0;
  std::error_code ec;
  fs::create_directories(p, ec);
  struct stat st;
  return !ec && statOf(p, st) && S_ISDIR(st.st_mode);
}

bool BpFileManager::createFile(std::string_view path) {
  if (path.empty()) return false;
  mkDir(parentOf(path));
  const std::string p(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return ::close(fd) == 0;
  if (errno != EEXIST) return false;
  struct stat st;
  if (!lstatOf(p, st) || S_ISDIR(st.st_mode)) return false;
  // Something is there already: put a new empty file in its place rather than truncating
  // through a link or under a reader's feet.
  const std::string temporary = temporarySibling(p);
  fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = ::close(fd) == 0 && ::rename(temporary.c_str(), p.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

bool BpFileManager::isDirExist(std::string_view path) {
  struct stat st;
  return !path.empty() && statOf(std::string(path), st) && S_ISDIR(st.st_mode);
}

bool BpFileManager::isFileExist(std::string_view path) {
  struct stat st;
  return !path.empty() && statOf(std::string(path), st) && !S_ISDIR(st.st_mode);
}

bool BpFileManager::removeDir(std::string_view path) {
  const std::string p(path);
  std::error_code ec;
  struct stat st;
  if (p.empty() || !lstatOf(p, st)) {
    ec = std::error_code(p.empty() ? EINVAL : errno, std::generic_category());
  } else {
    fs::remove_all(p, ec);
  }
  rt::logf("removeDir %s: %s", p.c_str(), ec ? ec.message().c_str() : "removed");
  return !ec;
}

bool BpFileManager::removeFile(std::string_view path) {
  if (path.empty()) return false;
  const std::string p(path);
  struct stat st;
  // A folder is never removed in place of a file.
  if (!lstatOf(p, st) || S_ISDIR(st.st_mode)) return false;
  return ::unlink(p.c_str()) == 0;
}

bool BpFileManager::moveFile(std::string_view oldPath, std::string_view newPath) {
  if (oldPath.empty() || newPath.empty()) return false;
  const std::string from(oldPath), to(newPath);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  const int error = errno;
  if (error == EXDEV) return moveAcrossDevices(from, to);
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return false;

  // The file system does not take the flag. A hard link claims the target atomically.
  struct stat st;
  if (!lstatOf(from, st)) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return true;
      ::unlink(to.c_str());
      return false;
    }
    if (errno == EEXIST || errno == ENOENT) return false;
  }
  // No hard links here (or a folder): check, then rename.
  struct stat target;
  if (lstatOf(to, target) || errno != ENOENT) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

std::uint64_t BpFileManager::getFileSize(std::string_view path) {
  struct stat st;
  if (path.empty() || !statOf(std::string(path), st) || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t BpFileManager::getDirSize(std::string_view path) {
  if (!isDirExist(path)) return 0;
  std::uint64_t total = 0;
  // Walked with a list rather than recursion, and each folder once, so deep trees and bind
  // mounts looping back cannot exhaust the stack or run for ever.
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<std::string> pending{std::string(path)};
  bool top = true;
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    // Only the folder asked about may be reached through a link.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
    top = false;
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      continue;
    }
    struct stat self;
    if (::fstat(::dirfd(dir), &self) != 0 || !seen.emplace(self.st_dev, self.st_ino).second) {
      ::closedir(dir);
      continue;
    }
    while (struct dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat st;
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(folder + "/" + name);
      } else if (st.st_size > 0) {
        total += static_cast<std::uint64_t>(st.st_size);
      }
    }
    ::closedir(dir);
  }
  return total;
}

}  // namespace tw
