#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "peer/http/HttpRequestInfo.h"
#include "peer/http/HttpTransport.h"

namespace tw {

// One accepted connection. Each connection has its own object, shared by the worker that reads
// it and every request handed to the application, so an answer that comes late can only reach
// the connection it was meant for; once finished, the connection writes nothing more.
//
// The worker that owns the connection alone reads it and closes it; any thread may write an
// answer or finish it. A finish from another thread shuts both directions, which wakes the owner
// from its read; the owner then closes the descriptor, so it is never reused under a writer.
//
// A connection may carry several requests one after another (HTTP/1.1 keep-alive). Each is an
// exchange of its own, numbered: an answer or a finish meant for an earlier exchange never
// reaches a later one. A connection is kept only when its owner answered the request whole,
// on its own thread, and the peer allowed it.
class HttpServerConnection {
 public:
  // Reads wait at most this long: longer than the peers' own 24 s silence limit and 30 s watchdog.
  static constexpr double kDefaultReadTimeoutSeconds = 60.0;

  HttpServerConnection(std::unique_ptr<HttpTransport> transport, uint32_t remoteIp = 0,
                       uint16_t remotePort = 0);
  ~HttpServerConnection();
  HttpServerConnection(const HttpServerConnection&) = delete;
  HttpServerConnection& operator=(const HttpServerConnection&) = delete;

  uint32_t remoteIp() const { return remoteIp_; }  // host byte order
  uint16_t remotePort() const { return remotePort_; }

  // Written by the owner while it reads the head, read-only once the application has it.
  HttpRequestInfo& requestInfo() { return info_; }
  const HttpRequestInfo& requestInfo() const { return info_; }
  int64_t requestTime() const { return requestTime_; }  // seconds since the epoch
  void setRequestTime(int64_t t) { requestTime_ = t; }
  int64_t bytesSent() const { return bytesSent_.load(); }

  // Bytes read before the connection reached its worker: the request head and what followed.
  void keepReceived(std::string bytes) { received_ = std::move(bytes); }
  std::string takeReceived() { return std::exchange(received_, {}); }

  void setReadTimeout(double seconds) { readTimeout_ = seconds; }
  double readTimeout() const { return readTimeout_; }

  // The owner's thread; finishes on other threads wake it.
  void setOwner(std::thread::id owner);
  // Called once, by close(), after the descriptor is closed (the server's open count).
  void setCloseHook(std::function<void()> hook);

  // Owner only. 0 once finished, at the end of the stream, on time-out or error. The wait is
  // the read time-out unless a shorter one is given.
  int64_t read(char* buffer, size_t capacity);
  int64_t read(char* buffer, size_t capacity, double timeoutSeconds);
  // Any thread. Writes nothing once finished; false when nothing or not all was written.
  bool write(std::string_view bytes);
  // Any thread. The first caller gets true and may answer; every later caller gets false, so an
  // exchange carries at most one answer. False too once the connection is finished, or when
  // `exchange` is not the current one.
  bool claimAnswer();
  bool claimAnswer(uint64_t exchange);
  // Any thread, once: ends the answer and stops the request's reads. Later calls do nothing.
  void finish();
  // finish(), unless the connection has moved on to a later exchange.
  void finish(uint64_t exchange);

  // The number of the request being served, from 1.
  uint64_t exchange() const { return exchange_.load(); }
  // Owner only, while it reads the head: whether the peer lets the connection carry another
  // request after this one.
  void setKeepAliveAllowed(bool allowed) { keepAliveAllowed_ = allowed; }
  // True when an answer now may leave the connection open: the peer allows it, the request
  // was read whole, and the caller is the owner (so the answer is written before the owner
  // reads on).
  bool mayKeepAlive() const;
  // After an answer written under mayKeepAlive(): the exchange is over, the connection is not.
  void keepAlive() { kept_.store(true); }
  bool isKeptAlive() const { return kept_.load(); }
  // Owner only, after a kept exchange: the next request on the connection begins.
  void beginNextExchange();
  // The socket, -1 without one.
  int descriptor() const { return transport_->descriptor(); }
  bool isFinished() const { return finished_.load(); }
  bool isAnswered() const { return answered_.load(); }
  // Owner only: the whole request was read, so the close need not wait for unread bytes.
  void setRequestConsumed(bool consumed) { consumed_ = consumed; }
  // Owner only: finishes when nobody did, lets unread request bytes go, closes the descriptor.
  void close();

 private:
  std::unique_ptr<HttpTransport> transport_;
  const uint32_t remoteIp_;
  const uint16_t remotePort_;
  HttpRequestInfo info_;
  std::string received_;
  int64_t requestTime_ = 0;
  double readTimeout_ = kDefaultReadTimeoutSeconds;
  std::atomic<int64_t> bytesSent_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> answered_{false};
  std::atomic<bool> kept_{false};
  std::atomic<uint64_t> exchange_{1};
  bool keepAliveAllowed_ = false;
  std::atomic<std::thread::id> owner_{};

  std::mutex ioMutex_;  // writes, claims, finish, close and the move to the next exchange
  bool closed_ = false;
  bool consumed_ = false;
  std::function<void()> closeHook_;
};

}  // namespace tw
