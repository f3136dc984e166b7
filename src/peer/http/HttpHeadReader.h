#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace tw {

class HttpServerConnection;

// Holds accepted connections until their request head has come whole, all on one thread, so a
// peer that connects and sends nothing, or its head a byte at a time, holds no worker. A
// connection goes on to the workers once its head is complete; one whose head does not come
// within the head limit, is broken, does not fit the head buffer or ends first is closed
// unanswered, as the request loop would have done.
class HttpHeadReader {
 public:
  // Takes a connection whose head is complete (its bytes kept on it); false when there is no
  // room now, and the reader offers it again after roomAvailable().
  using Handover = std::function<bool(const std::shared_ptr<HttpServerConnection>&)>;

  HttpHeadReader(double headTimeout, size_t maxConnections, Handover handover);
  ~HttpHeadReader();  // stops
  HttpHeadReader(const HttpHeadReader&) = delete;
  HttpHeadReader& operator=(const HttpHeadReader&) = delete;

  bool start();
  // Ends the thread and closes every connection still held.
  void stop();
  // Any thread. Takes `connection`, whose socket is `fd`, with the bytes of its next head kept on
  // it so far (a kept connection between requests: its head limit starts now, so a connection
  // left idle ends after it as a new one does). When maxConnections are held already, the one
  // that has waited longest for its head is closed to make room.
  void add(std::shared_ptr<HttpServerConnection> connection, int fd);
  // Any thread: the taker has room again.
  void roomAvailable();
  size_t held() const;  // connections reading their heads or waiting for room

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    uint64_t id = 0;
    int fd = -1;
    std::shared_ptr<HttpServerConnection> connection;
    std::string bytes;  // what has come of the head so far
    bool complete = false;
    TimePoint deadline;
  };
  using Entries = std::list<Entry>;

  void run();
  // Reads what has arrived; a complete head moves the entry to complete_.
  void readLocked(Entries::iterator it);
  void dropLocked(Entries::iterator it);  // closes the connection, unanswered
  void handOverLocked();
  void expireLocked(TimePoint now);
  int nextWaitMillisLocked(TimePoint now) const;
  void wake();

  const std::chrono::steady_clock::duration headTimeout_;
  const size_t maxConnections_;
  const Handover handover_;

  mutable std::mutex mutex_;
  Entries reading_;   // in arrival order, so the first has the nearest deadline
  Entries complete_;  // heads complete, waiting for room, in arrival order
  std::unordered_map<uint64_t, Entries::iterator> byId_;
  uint64_t nextId_ = 1;
  bool started_ = false;
  bool stopping_ = false;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace tw
