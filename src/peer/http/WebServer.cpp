#include "peer/http/WebServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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

#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/SocketHttpTransport.h"
#include "rt/Log.h"

namespace tw {

namespace {
constexpr int kPollMillis = 1000;
constexpr int kBacklog = 128;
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
  int wakeFd = -1;
  std::thread listeningThread;

  // Queue, workers and connections.
  mutable std::mutex mutex;
  std::condition_variable itemCv;  // workers wait for a connection
  std::condition_variable roomCv;  // the listening thread waits for room in the queue
  std::condition_variable doneCv;  // stop waits for connections and workers
  std::deque<std::shared_ptr<HttpServerConnection>> queue;
  size_t workers = 0;
  size_t idle = 0;
  size_t open = 0;
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> exited;
  std::map<HttpServerConnection*, std::weak_ptr<HttpServerConnection>> live;

  bool bindLocked(uint16_t port);
  void closeListenerLocked();
  void wakeListener();
  void listenLoop();
  void enqueue(int fd, const sockaddr_in& peer);
  void startWorkerLocked();
  void joinExitedLocked(std::vector<std::thread>& out);
  void workerLoop();
};

bool WebServer::State::bindLocked(uint16_t port) {
  closeListenerLocked();
  std::string portText = std::to_string(port);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  while (!stopping.load()) {
    int accepted = -1;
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
        accepted = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      }
    }
    if (accepted >= 0) enqueue(accepted, peer);
  }
}

void WebServer::State::enqueue(int fd, const sockaddr_in& peer) {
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
  std::unique_lock lock(mutex);
  ++open;
  live[key] = connection;
  roomCv.wait(lock, [&] { return queue.size() < options.queueSize || stopping.load(); });
  if (stopping.load()) {
    lock.unlock();
    connection->close();
    return;
  }
  queue.push_back(std::move(connection));
  if (idle < queue.size() && workers < options.maxThreads) startWorkerLocked();
  itemCv.notify_one();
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

void WebServer::State::workerLoop() {
  auto idleLimit = std::chrono::duration<double>(options.idleTime + 1.0);
  std::unique_lock lock(mutex);
  for (;;) {
    ++idle;
    bool ready =
        itemCv.wait_for(lock, idleLimit, [&] { return !queue.empty() || stopping.load(); });
    --idle;
    if (!ready || stopping.load()) break;
    std::shared_ptr<HttpServerConnection> connection = std::move(queue.front());
    queue.pop_front();
    roomCv.notify_one();
    lock.unlock();
    connection->setOwner(std::this_thread::get_id());
    HttpRequestLoop::serve(connection, callbacks.load());
    // Finishes a request the application left unanswered, so its peer is not kept waiting and a
    // late answer has nothing to write to.
    connection->close();
    connection.reset();
    lock.lock();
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
    state->roomCv.notify_all();
    state->itemCv.notify_all();
  }
  if (state->listeningThread.joinable()) state->listeningThread.join();
  {
    std::lock_guard lock(state->listenerMutex);
    state->closeListenerLocked();
  }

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

}  // namespace tw
