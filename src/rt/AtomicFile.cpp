/*
 * Replaces files whole and creates chains of folders. writeFileAtomically() makes the folder,
 * fills a temporary file in it through writeAll() and swaps it in with a rename; the order of
 * write, fsync and rename is what keeps a crash from leaving a part under the final name. The test
 * hook and the counter for temporary names are atomics shared by all callers.
 */
#include "rt/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace tw::rt {

namespace {

std::atomic<AtomicWriteHook> writeHook{nullptr};
std::atomic<uint64_t> tempCounter{0};
constexpr size_t kChunk = 4096;

// write() may take less than asked, so done advances by what it returned. For 10000 bytes written
// in full steps the hook sees 4096, 8192 and 10000; empty data succeeds without a write.
bool writeAll(int fd, std::string_view data, const std::filesystem::path& temp) {
  size_t done = 0;
  while (done < data.size()) {
    size_t want = std::min(kChunk, data.size() - done);
    ssize_t n = ::write(fd, data.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
    if (auto hook = writeHook.load()) hook(temp, done, data.size());
  }
  return true;
}

void syncDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ensureDirectory(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode);
  }
  // Make the missing ones from the top down, so each new folder gets the mode at birth.
  std::vector<std::filesystem::path> missing;
  // For a/b/c with only a present this collects a/b/c, then a/b. A relative path ends at its empty
  // parent, an absolute one at the root, which is its own parent.
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the check.
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  // The process umask may have narrowed the mode at mkdir time.
  ::chmod(dir.c_str(), mode);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view data, mode_t mode) {
  if (file.empty() || !file.has_filename()) return false;
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  if (!ensureDirectory(dir, 0700)) return false;

  // Placed beside the target, since rename() cannot cross file systems. Process id and counter
  // keep concurrent writers apart.
  std::filesystem::path temp =
      dir / (file.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
             std::to_string(tempCounter.fetch_add(1)));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // fchmod() restores mode bits that the umask took away at open().
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data, temp) && ::fsync(fd) == 0;
  // Closed also after a failure, and an error from close() counts too.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncDirectory(dir);
  return true;
}

void setAtomicWriteHookForTesting(AtomicWriteHook hook) { writeHook.store(hook); }

}  // namespace tw::rt
