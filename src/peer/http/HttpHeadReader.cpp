/*
 * Collects request heads from many sockets on one epoll thread. add() puts a connection into
 * reading_, the thread appends what arrives, and a whole head moves the entry to complete_, from
 * where handover_ takes it. An entry is in exactly one of the two lists, and byId_ leads to it
 * from the id carried by its epoll event. mutex_ guards all three and is let go while the thread
 * waits.
 */
#include "peer/http/HttpHeadReader.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpServerConnection.h"

namespace tw {

namespace {
// Entry ids start at 1, so 0 can stand for the eventfd.
constexpr uint64_t kWakeId = 0;
constexpr int kMaxWaitMillis = 1000;
constexpr int kEventsPerWait = 64;
}  // namespace

// A limit of 0 is raised to 1, since add() would otherwise turn away every connection.
HttpHeadReader::HttpHeadReader(double headTimeout, size_t maxConnections, Handover handover)
    : headTimeout_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(headTimeout))),
      maxConnections_(std::max<size_t>(1, maxConnections)),
      handover_(std::move(handover)) {}

HttpHeadReader::~HttpHeadReader() {
  stop();
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool HttpHeadReader::start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return false;
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeId;
  if (epollFd_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event) != 0)
    return false;
  thread_ = std::thread([this] { run(); });
  started_ = true;
  return true;
}

void HttpHeadReader::stop() {
  {
    // The flag is set before the wake, so the thread sees it on returning from its wait. The lock
    // must be free again before the join, because run() needs it to finish. stopping_ is never
    // cleared: a stopped reader cannot be started again.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  while (!reading_.empty()) dropLocked(reading_.begin());
  while (!complete_.empty()) dropLocked(complete_.begin());
}

void HttpHeadReader::add(std::shared_ptr<HttpServerConnection> connection, int fd) {
  std::lock_guard lock(mutex_);
  if (stopping_ || !started_) {
    connection->setRequestConsumed(true);
    connection->close();
    return;
  }
  if (reading_.size() + complete_.size() >= maxConnections_) {
    if (reading_.empty()) {
      // Every one held has its request whole: the newcomer is the one to go.
      connection->setRequestConsumed(true);
      connection->close();
      return;
    }
    dropLocked(reading_.begin());
  }
  std::string bytes = connection->takeReceived();
  const int64_t head = HttpRequestLoop::headLength(bytes);
  if (head < 0 || (head == 0 && bytes.size() >= HttpRequestLoop::kMaxRead)) {
    connection->setRequestConsumed(true);
    connection->close();
    return;
  }
  // Noted before the insert. With nothing in reading_ the thread may sleep a full 1000 ms, past a
  // shorter deadline; otherwise its wait already ends by an earlier entry's deadline.
  const bool wasEmpty = reading_.empty();
  auto it = reading_.insert(reading_.end(), Entry{});
  // Events are matched by this id and not by the descriptor, which the system may reuse after a
  // close while an old event is still in the current batch.
  it->id = nextId_++;
  it->fd = fd;
  it->bytes = std::move(bytes);
  it->connection = std::move(connection);
  it->deadline = std::chrono::steady_clock::now() + headTimeout_;
  byId_[it->id] = it;
  // The kept bytes already held a whole head, so the socket may never signal again and is not
  // registered. The wake is needed because only the reader thread hands over.
  if (head > 0) {
    it->connection->keepReceived(std::move(it->bytes));
    it->complete = true;
    complete_.splice(complete_.end(), reading_, it);
    wake();
    return;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.u64 = it->id;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    dropLocked(it);
    return;
  }
  // The reader's wait was not set for this deadline.
  if (wasEmpty) wake();
}

void HttpHeadReader::roomAvailable() { wake(); }

size_t HttpHeadReader::held() const {
  std::lock_guard lock(mutex_);
  return reading_.size() + complete_.size();
}

void HttpHeadReader::wake() {
  uint64_t one = 1;
  if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
    // A full counter wakes the reader as well.
  }
}

void HttpHeadReader::run() {
  epoll_event events[kEventsPerWait];
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const int wait = nextWaitMillisLocked(std::chrono::steady_clock::now());
    lock.unlock();
    const int n = ::epoll_wait(epollFd_, events, kEventsPerWait, wait);
    lock.lock();
    if (stopping_) break;
    for (int i = 0; i < n; ++i) {
      const uint64_t id = events[i].data.u64;
      if (id == kWakeId) {
        // Reading resets the counter; left set, it would end every following wait at once.
        uint64_t count;
        if (::read(wakeFd_, &count, sizeof count) < 0) {
          // Already cleared.
        }
        continue;
      }
      auto found = byId_.find(id);
      // An entry dropped earlier in this round, or one already complete.
      if (found == byId_.end() || found->second->complete) continue;
      readLocked(found->second);
    }
    // Handing over comes before expiry, and completed entries have left reading_, so a head
    // finished in this round is not dropped for a deadline that passed meanwhile.
    handOverLocked();
    expireLocked(std::chrono::steady_clock::now());
  }
}

void HttpHeadReader::readLocked(Entries::iterator it) {
  char buffer[HttpRequestLoop::kMaxRead];
  for (;;) {
    // The length is tested after each read, so a head of exactly kMaxRead bytes still passes; only
    // an unfinished one that fills the buffer is dropped.
    const size_t room = HttpRequestLoop::kMaxRead - it->bytes.size();
    if (room == 0) return dropLocked(it);  // the head does not fit
    const ssize_t n = ::recv(it->fd, buffer, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return dropLocked(it);  // ended or failed before its head was whole
    it->bytes.append(buffer, static_cast<size_t>(n));
    const int64_t head = HttpRequestLoop::headLength(it->bytes);
    if (head < 0) return dropLocked(it);
    // The socket leaves epoll before a worker can read from it. splice moves the list node itself,
    // so the iterator in byId_ stays valid.
    if (head > 0) {
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->fd, nullptr);
      it->connection->keepReceived(std::move(it->bytes));
      it->complete = true;
      complete_.splice(complete_.end(), reading_, it);
      return;
    }
  }
}

void HttpHeadReader::dropLocked(Entries::iterator it) {
  if (!it->complete) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->fd, nullptr);
  // Nothing was answered, so the close need not wait for the peer.
  it->connection->setRequestConsumed(true);
  it->connection->close();
  byId_.erase(it->id);
  (it->complete ? complete_ : reading_).erase(it);
}

// handover_ runs with mutex_ held and must not call add() or held(), which lock it too;
// roomAvailable() takes no lock. The first refusal ends the round, which keeps arrival order, and
// the entry is offered again after a wake or about a second later.
void HttpHeadReader::handOverLocked() {
  while (!complete_.empty()) {
    auto it = complete_.begin();
    if (!handover_(it->connection)) return;
    byId_.erase(it->id);
    complete_.erase(it);
  }
}

void HttpHeadReader::expireLocked(TimePoint now) {
  while (!reading_.empty() && reading_.front().deadline <= now) dropLocked(reading_.begin());
}

// With 0.4 ms left this gives 1, with 2500 ms left 1000, and with nothing to read 1000.
int HttpHeadReader::nextWaitMillisLocked(TimePoint now) const {
  if (reading_.empty()) return kMaxWaitMillis;
  const auto left = reading_.front().deadline - now;
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so the wait does not end just before the deadline and spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, kMaxWaitMillis));
}

}  // namespace tw
