/*
 * Reads and replaces small name files relative to an open folder descriptor. Writing fills a
 * temporary file and renames it over the record, so a reader opens either the old record or the
 * complete new one.
 */
#include "peer/bluetooth/PresenceRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw {

std::optional<std::string> PresenceRecord::read(int dirFd, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
  // below then turns it away.
  const int fd =
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  char buffer[kMaxNameBytes];
  size_t got = 0;
  while (got < sizeof buffer) {
    // A read may return fewer bytes than asked, so it repeats until the buffer is full, the file
    // ends or an error stops it.
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  std::string text(buffer, got);
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

bool PresenceRecord::write(int dirFd, const std::string& name, std::string_view displayName) {
  const std::string temp = "." + name + ".tmp";
  ::unlinkat(dirFd, temp.c_str(), 0);
  const int fd =
      ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A name of 300 bytes is cut to its first 256.
  std::string_view rest = displayName.substr(0, kMaxNameBytes);
  bool ok = true;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<size_t>(n));
  }
  // The close comes first in the condition so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0;
  if (!ok) ::unlinkat(dirFd, temp.c_str(), 0);
  return ok;
}

}  // namespace tw
