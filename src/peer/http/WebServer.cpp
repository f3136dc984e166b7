#include "peer/http/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "peer/http/HttpHeadReader.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/SocketHttpTransport.h"
#include "rt/Log.h"

namespace tw {

namespace {
constexpr int kPollMillis = 1000;
constexpr int kBacklog = 128;
// Pause of the listening thread after accept failed for want of descriptors or memory: the
// waiting connection keeps the listener readable, so retrying at once would spin.
constexpr int kAcceptBackoffMillis = 200;
// Each connection waiting for its head holds a descriptor; the usual soft limit of 1024 would
// let a few hundred idle peers starve the rest of the process.
constexpr rlim_t kWantedDescriptors = 65536;
// How long a worker waits on a kept connection for the next request before leaving it to the
// head reader: longer than a sender needs between two files, short enough not to hold a worker.
constexpr double kNextHeadGraceSeconds = 0.05;

bool outOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Raises the soft descriptor limit towards the hard one; returns the soft limit in force.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kWantedDescriptors;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY
                            ? kWantedDescriptors
                            : std::min<rlim_t>(limit.rlim_max, kWantedDescriptors);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
  }
  return limit.rlim_cur;
}
}  // namespace

struct WebServer::State : std::enable_shared_from_this<State> {
  explicit State(const WebServerOptions& o) : options(o) {}

  const WebServerOptions options;
  std::atomic<HttpServerCallbacks*> callbacks{nullptr};
  std::atomic<bool> stopping{false};

  // Listener, under its own lock, which the listening thread holds while it polls.
  std::mutex listenerMutex;
  std::condition_variable listenerCv;
  int listenFd = -1;
  std::atomic<uint16_t> boundPort{0};
  uint16_t lastPort = 0;  // a rebind of an ephemeral port takes the same number again
  std::atomic<int> rebindsPending{0};
  std::atomic<uint64_t> acceptAttempts{0};
  int wakeFd = -1;
  std::thread listeningThread;
  // Holds connections until their heads are whole; made at start, lives as long as the state.
  std::unique_ptr<HttpHeadReader> headReader;

  // Queue, workers and connections.
  mutable std::mutex mutex;
  std::condition_variable itemCv;  // workers wait for a connection
  std::condition_variable doneCv;  // stop waits for connections and workers
  std::deque<std::shared_ptr<HttpServerConnection>> queue;
  size_t workers = 0;
  size_t idle = 0;
  size_t open = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> exited;
  std::map<HttpServerConnection*, std::weak_ptr<HttpServerConnection>> live;
  std::map<uint32_t, size_t> busy;  // by remote address: connections queued or with a worker

  bool bindLocked(uint16_t port);
  void closeListenerLocked();
  void wakeListener();
  void listenLoop();
  void backOff();
  void accepted(int fd, const sockaddr_in& peer);
  bool handOver(const std::shared_ptr<HttpServerConnection>& connection);
  void releaseBusyLocked(uint32_t address);
  void startWorkerLocked();
  void joinExitedLocked(std::vector<std::thread>& out);
  // Serves the connection's requests while it is kept open and the next one comes promptly;
  // true when it is left open waiting for another.
  bool serveKept(const std::shared_ptr<HttpServerConnection>& connection);
  void workerLoop();
};

bool WebServer::State::bindLocked(uint16_t port) {
  closeListenerLocked();
  std::string portText = std::to_string(port);
  // Non-blocking, so an accept after a connection was withdrawn cannot hang with the lock held.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  bool ok = fd >= 0 && inet_pton(AF_INET, options.bindAddress.c_str(), &addr.sin_addr) == 1;
  int one = 1;
  // A rebind or restart must not fail on connections of the previous listener in TIME_WAIT.
  if (ok) ok = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
  if (ok) ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) ok = ::listen(fd, kBacklog) == 0;
  if (!ok) {
    if (fd >= 0) ::close(fd);
    rt::logf("cannot bind to %.*s", static_cast<int>(portText.size()), portText.data());
    rt::logf("%s(%s): failure", "mg_set_option", "ports");
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  listenFd = fd;
  boundPort.store(ntohs(bound.sin_port));
  lastPort = ntohs(bound.sin_port);
  return true;
}

void WebServer::State::closeListenerLocked() {
  if (listenFd >= 0) ::close(listenFd);
  listenFd = -1;
  boundPort.store(0);
}

void WebServer::State::wakeListener() {
  uint64_t one = 1;
  if (wakeFd >= 0 && ::write(wakeFd, &one, sizeof one) < 0) {
    // A full counter already wakes the listening thread.
  }
}

void WebServer::State::listenLoop() {
  bool starved = false;  // accept is failing for want of descriptors
  while (!stopping.load()) {
    int fd = -1;
    int error = 0;
    sockaddr_in peer{};
    {
      std::unique_lock lock(listenerMutex);
      // A rebind waiting for the listener goes first.
      listenerCv.wait(lock, [&] { return rebindsPending.load() == 0 || stopping.load(); });
      if (stopping.load()) break;
      pollfd fds[2] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
      int count = listenFd >= 0 ? 2 : 1;
      int r = ::poll(fds, count, kPollMillis);
      if (r > 0 && (fds[0].revents & POLLIN)) {
        uint64_t v;
        if (::read(wakeFd, &v, sizeof v) < 0) {
          // Nothing to clear.
        }
      }
      if (r > 0 && count == 2 && (fds[1].revents & POLLIN)) {
        socklen_t len = sizeof peer;
        acceptAttempts.fetch_add(1);
        fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) error = errno;
      }
    }
    if (fd >= 0) {
      if (starved) rt::logf("accept works again");
      starved = false;
      accepted(fd, peer);
    } else if (outOfResources(error)) {
      if (!starved) rt::logf("accept: %s; waiting for descriptors", std::strerror(error));
      starved = true;
      backOff();
    }
  }
}

void WebServer::State::backOff() {
  // Outside the listener's lock, so a rebind need not wait; a stop ends the pause at once.
  pollfd wake{wakeFd, POLLIN, 0};
  ::poll(&wake, 1, kAcceptBackoffMillis);
}

void WebServer::State::accepted(int fd, const sockaddr_in& peer) {
  auto connection = std::make_shared<HttpServerConnection>(
      std::make_unique<SocketHttpTransport>(fd), ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port));
  connection->setReadTimeout(options.readTimeout);
  std::weak_ptr<State> weakSelf = weak_from_this();
  HttpServerConnection* key = connection.get();
  connection->setCloseHook([weakSelf, key] {
    if (auto self = weakSelf.lock()) {
      std::lock_guard lock(self->mutex);
      if (self->open > 0) --self->open;
      self->live.erase(key);
      self->doneCv.notify_all();
    }
  });
  {
    std::lock_guard lock(mutex);
    ++open;
    live[key] = connection;
  }
  headReader->add(std::move(connection), fd);
}

bool WebServer::State::handOver(const std::shared_ptr<HttpServerConnection>& connection) {
  {
    std::lock_guard lock(mutex);
    if (stopping.load() || queue.size() >= options.queueSize) return false;
    size_t& held = busy[connection->remoteIp()];
    if (options.maxBusyPerAddress == 0 || held < options.maxBusyPerAddress) {
      ++held;
      queue.push_back(connection);
      if (idle < queue.size() && workers < options.maxThreads) startWorkerLocked();
      itemCv.notify_one();
      return true;
    }
  }
  // Outside the lock: the close hook takes it.
  connection->setRequestConsumed(true);
  connection->close();
  return true;
}

void WebServer::State::releaseBusyLocked(uint32_t address) {
  auto it = busy.find(address);
  if (it == busy.end()) return;
  if (it->second <= 1) {
    busy.erase(it);
  } else {
    --it->second;
  }
}

void WebServer::State::joinExitedLocked(std::vector<std::thread>& out) {
  for (auto id : exited) {
    auto it = threads.find(id);
    if (it != threads.end()) {
      out.push_back(std::move(it->second));
      threads.erase(it);
    }
  }
  exited.clear();
}

void WebServer::State::startWorkerLocked() {
  // Workers that ended on their idle limit are joined here; each has left the lock for good.
  std::vector<std::thread> ended;
  joinExitedLocked(ended);
  for (auto& t : ended) t.join();
  ++workers;
  std::thread t([self = shared_from_this()] { self->workerLoop(); });
  auto id = t.get_id();
  threads.emplace(id, std::move(t));
}

bool WebServer::State::serveKept(const std::shared_ptr<HttpServerConnection>& connection) {
  for (;;) {
    HttpRequestLoop::serve(connection, callbacks.load());
    if (!connection->isKeptAlive() || stopping.load()) return false;
    connection->beginNextExchange();
    // A peer that sends its files one after another asks again at once: its next request is
    // served here, without a trip through the head reader.
    if (!HttpRequestLoop::awaitHead(connection, kNextHeadGraceSeconds)) {
      return connection->descriptor() >= 0 && !connection->isFinished() && !stopping.load();
    }
  }
}

void WebServer::State::workerLoop() {
  auto idleLimit = std::chrono::duration<double>(options.idleTime + 1.0);
  std::unique_lock lock(mutex);
  for (;;) {
    ++idle;
    bool ready =
        itemCv.wait_for(lock, idleLimit, [&] { return !queue.empty() || stopping.load(); });
    --idle;
    if (!ready || stopping.load()) break;
    const bool wasFull = queue.size() >= options.queueSize;
    std::shared_ptr<HttpServerConnection> connection = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    if (wasFull) headReader->roomAvailable();
    connection->setOwner(std::this_thread::get_id());
    const bool kept = serveKept(connection);
    const uint32_t address = connection->remoteIp();
    if (kept) {
      // Between requests the connection waits without a worker, under the head limit.
      const int fd = connection->descriptor();
      headReader->add(std::move(connection), fd);
    } else {
      // Finishes a request the application left unanswered, so its peer is not kept waiting
      // and a late answer has nothing to write to.
      connection->close();
    }
    connection.reset();
    lock.lock();
    releaseBusyLocked(address);
  }
  --workers;
  exited.push_back(std::this_thread::get_id());
  doneCv.notify_all();
}

WebServer::WebServer(WebServerOptions options) : options_(std::move(options)) {}

WebServer::~WebServer() { stop(); }

bool WebServer::start() {
  if (state_) return state_->boundPort.load() != 0;
  auto state = std::make_shared<State>(options_);
  state->callbacks.store(callbacks_);
  state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const rlim_t descriptors = raiseDescriptorLimit();
  // Half the descriptors at most, so idle peers always leave some to the rest of the process.
  const size_t waitingHeads = std::min<size_t>(
      options_.maxWaitingHeads, static_cast<size_t>(std::max<rlim_t>(descriptors / 2, 1)));
  State* raw = state.get();
  state->headReader = std::make_unique<HttpHeadReader>(
      options_.headTimeout, waitingHeads,
      [raw](const std::shared_ptr<HttpServerConnection>& c) { return raw->handOver(c); });
  if (!state->headReader->start()) rt::logf("cannot start the request head reader");
  bool bound;
  {
    std::lock_guard lock(state->listenerMutex);
    bound = state->bindLocked(options_.port);
  }
  state->listeningThread = std::thread([state] { state->listenLoop(); });
  state_ = state;
  return bound;
}

void WebServer::stop() {
  auto state = std::move(state_);
  if (!state) return;
  state->stopping.store(true);
  state->wakeListener();
  state->listenerCv.notify_all();
  {
    std::lock_guard lock(state->mutex);
    state->itemCv.notify_all();
  }
  if (state->listeningThread.joinable()) state->listeningThread.join();
  {
    std::lock_guard lock(state->listenerMutex);
    state->closeListenerLocked();
  }
  // Connections still waiting for their heads are closed unanswered.
  state->headReader->stop();

  std::deque<std::shared_ptr<HttpServerConnection>> queued;
  std::vector<std::shared_ptr<HttpServerConnection>> running;
  {
    std::lock_guard lock(state->mutex);
    queued.swap(state->queue);
    for (auto& [key, weak] : state->live) {
      if (auto c = weak.lock()) running.push_back(std::move(c));
    }
  }
  for (auto& c : queued) c->close();
  queued.clear();
  // Wakes workers blocked in a read; their requests end as if the peer had gone.
  for (auto& c : running) c->finish();
  running.clear();

  std::vector<std::thread> toJoin;
  {
    std::unique_lock lock(state->mutex);
    state->doneCv.wait(lock, [&] { return state->workers == 0; });
    state->joinExitedLocked(toJoin);
    for (auto& [id, t] : state->threads) toJoin.push_back(std::move(t));
    state->threads.clear();
  }
  for (auto& t : toJoin) {
    if (t.joinable()) t.join();
  }
  if (state->wakeFd >= 0) ::close(state->wakeFd);
  state->wakeFd = -1;
}

bool WebServer::setPorts() {
  auto state = state_;
  if (!state) return false;
  state->rebindsPending.fetch_add(1);
  state->wakeListener();
  bool bound;
  {
    std::lock_guard lock(state->listenerMutex);
    uint16_t port = options_.port != 0 ? options_.port : state->lastPort;
    bound = state->bindLocked(port);
    // Lowered under the lock: the listening thread tests it under the same lock before it
    // sleeps, so the notification below cannot fall between its test and its sleep.
    state->rebindsPending.fetch_sub(1);
  }
  state->listenerCv.notify_all();
  return bound;
}

bool WebServer::isRunning() const { return state_ != nullptr; }

uint16_t WebServer::boundPort() const { return state_ ? state_->boundPort.load() : 0; }

void WebServer::setCallbacks(HttpServerCallbacks* callbacks) {
  callbacks_ = callbacks;
  if (state_) state_->callbacks.store(callbacks);
}

size_t WebServer::openConnections() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

size_t WebServer::workerCount() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->workers;
}

uint64_t WebServer::acceptAttempts() const { return state_ ? state_->acceptAttempts.load() : 0; }

}  // namespace tw
