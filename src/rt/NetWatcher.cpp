/*
 * Runs one background thread that sleeps in poll() on an eventfd and, where it could be opened, a
 * netlink socket, and turns deadlines into callbacks. loop() keeps each deadline as a steady-clock
 * time and sleeps until the nearest, so both callbacks run on that thread, one after the other.
 * stop() sets the flag before it wakes the thread, then joins it, so no callback runs once it has
 * returned.
 */
#include "rt/NetWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "rt/Log.h"

namespace tw::rt {

namespace {

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads what is waiting; true when anything was there or messages were lost. Any message
// counts: the callee tells for itself whether what it depends on changed.
bool drain(int fd) {
  bool any = false;
  // The contents are thrown away, but the queue must be emptied or poll() would report the same
  // messages again at once.
  char buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));  // the descriptor does not block
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // ENOBUFS: the kernel dropped messages, so something changed.
    if (n < 0 && errno == ENOBUFS) any = true;
    return any;
  }
}

}  // namespace

NetWatcher::NetWatcher(Options options, std::function<void()> onChange,
                       std::function<void()> onTick)
    : options_(std::move(options)), onChange_(std::move(onChange)), onTick_(std::move(onTick)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

NetWatcher::~NetWatcher() {
  stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

int NetWatcher::openNetlink(std::string* error) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) {
    if (error) *error = std::string("netlink socket: ") + std::strerror(errno);
    return -1;
  }
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  self.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof(self)) != 0) {
    if (error) *error = std::string("netlink bind: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// An eventfd keeps its count until it is read, so a wake that comes before poll() still ends that
// poll().
void NetWatcher::wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof(one));
}

void NetWatcher::start() {
  std::lock_guard lock(threadMutex_);
  // stop_ is never cleared, so a stopped watcher cannot be started again.
  if (thread_.joinable() || stop_) return;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "net-watcher");
    loop();
  });
}

// Not to be called from onChange or onTick, since the thread would be joining itself. A second
// call finds nothing to join.
void NetWatcher::stop() {
  std::lock_guard lock(threadMutex_);
  stop_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

void NetWatcher::loop() {
  std::string error;
  const int fd = options_.open ? options_.open(&error) : -1;
  if (fd < 0) {
    logf("network watch unavailable (%s); interfaces are looked at every %.0f s", error.c_str(),
         options_.fallbackSeconds);
  }
  double now = steadyNow();
  double nextTick = now + options_.tickSeconds;
  double nextFallback = now + options_.fallbackSeconds;
  double changeDue = INFINITY;
  while (!stop_) {
    now = steadyNow();
    double until = std::min(nextTick, changeDue);
    if (fd < 0) until = std::min(until, nextFallback);
    // Rounded up: with 0.4 ms left, a timeout cut down to 0 would make the loop spin until the
    // deadline.
    const int timeoutMs = static_cast<int>(std::ceil(std::max(0.0, until - now) * 1000));
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int n = ::poll(fds, fd < 0 ? 1 : 2, timeoutMs);
    if (stop_) break;
    if (n < 0 && errno != EINTR) ::usleep(100000);  // never spin on an error
    if (n > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof(count));
    }
    now = steadyNow();
    if (fd >= 0 && n > 0 && (fds[1].revents & (POLLIN | POLLERR)) && drain(fd)) {
      // Changes within the settle time after the first are folded into one call; a stream of
      // them still gives a call every settle time.
      changeDue = std::min(changeDue, now + options_.settleSeconds);
    }
    if (fd < 0 && now >= nextFallback) {
      nextFallback = now + options_.fallbackSeconds;
      changeDue = now;
    }
    if (now >= changeDue) {
      // With a settle time of 0.3, changes at 10.0 and 10.2 give one call at about 10.3; one at
      // 10.4 then opens a new wait until 10.7.
      changeDue = INFINITY;
      if (onChange_) onChange_();
    }
    if (now >= nextTick) {
      // Counted from now, not from the previous due time, so a slow callback delays later ticks
      // instead of causing a burst.
      nextTick = now + options_.tickSeconds;
      if (onTick_) onTick_();
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace tw::rt
