/*
 * Carries the stream over a connected socket and bounds its waits, so a silent peer cannot hold a
 * thread for ever. Reads and the final linger poll against a deadline; writes repeat until all
 * bytes are taken. After drain() the socket is non-blocking, which the read and write loops allow
 * for. A descriptor of -1 means closed, and operations then do nothing.
 */
#include "peer/http/SocketHttpTransport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace tw {

namespace {

// A stuck peer must not hold a writer for ever.
constexpr int kSendTimeoutSeconds = 60;
// Bounds the drop of request bytes at the end, so a peer that streams on cannot keep a worker.
constexpr int64_t kMaxLingerBytes = 64LL << 20;

// Gives poll() its milliseconds: 1.5 becomes 1500, and a wait under one millisecond becomes 0, a
// look without waiting. The cap matters because converting a larger double to int is undefined.
int toPollTimeout(double seconds) {
  if (seconds <= 0) return 0;
  double ms = seconds * 1000.0;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

SocketHttpTransport::SocketHttpTransport(int fd) : fd_(fd) {
  timeval tv{kSendTimeoutSeconds, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

SocketHttpTransport::~SocketHttpTransport() { close(); }

int64_t SocketHttpTransport::read(char* buffer, size_t capacity, double timeoutSeconds) {
  if (fd_ < 0 || capacity == 0) return 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    // Worked out anew in each round, so an interrupted poll does not start the full wait again.
    double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, toPollTimeout(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    ssize_t n = ::recv(fd_, buffer, capacity, 0);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN after a drain switched the socket to non-blocking: nothing more is wanted.
    return n > 0 ? n : 0;
  }
}

bool SocketHttpTransport::writeAll(const char* data, size_t length) {
  while (length > 0 && fd_ >= 0) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error; otherwise SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd_, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The socket was made non-blocking by a drain; wait for room like a blocking send would.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, kSendTimeoutSeconds * 1000) <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return length == 0;
}

void SocketHttpTransport::shutdownSend() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void SocketHttpTransport::drain() {
  if (fd_ < 0) return;
  int flags = fcntl(fd_, F_GETFL);
  // Another thread's read may have been told of bytes that the loop below takes first; its recv
  // would then block without this flag.
  if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  int64_t dropped = 0;
  while (dropped < kMaxLingerBytes) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    dropped += n;
  }
}

void SocketHttpTransport::shutdownReceive() {
  if (fd_ < 0) return;
  receiveShut_ = true;
  ::shutdown(fd_, SHUT_RD);
}

void SocketHttpTransport::linger(double seconds) {
  // With the receiving side shut there is nothing left to wait for.
  if (fd_ < 0 || receiveShut_) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[8192];
  int64_t dropped = 0;
  while (dropped < kMaxLingerBytes) {
    double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, toPollTimeout(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    // EAGAIN means that poll announced bytes which are not there; the loop waits again within the
    // same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    dropped += n;
  }
}

void SocketHttpTransport::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second close, such as the destructor's, harmless: the number may by then belong to
    // another open file.
    fd_ = -1;
  }
}

}  // namespace tw
