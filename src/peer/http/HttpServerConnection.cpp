#include "peer/http/HttpServerConnection.h"

#include <algorithm>

namespace tw {

namespace {
// How long a closing owner waits for the peer to take the answer and close its side.
constexpr double kLingerSeconds = 1.0;
}  // namespace

HttpServerConnection::HttpServerConnection(std::unique_ptr<HttpTransport> transport,
                                           uint32_t remoteIp, uint16_t remotePort)
    : transport_(std::move(transport)),
      remoteIp_(remoteIp),
      remotePort_(remotePort),
      owner_(std::this_thread::get_id()) {}

HttpServerConnection::~HttpServerConnection() {
  // A connection dropped without its owner's close (a queue emptied at stop) still ends cleanly.
  close();
}

void HttpServerConnection::setOwner(std::thread::id owner) { owner_.store(owner); }

void HttpServerConnection::setCloseHook(std::function<void()> hook) {
  std::lock_guard lock(ioMutex_);
  closeHook_ = std::move(hook);
}

int64_t HttpServerConnection::read(char* buffer, size_t capacity) {
  return read(buffer, capacity, readTimeout_);
}

int64_t HttpServerConnection::read(char* buffer, size_t capacity, double timeoutSeconds) {
  if (finished_.load() || timeoutSeconds <= 0) return 0;
  return transport_->read(buffer, capacity, std::min(timeoutSeconds, readTimeout_));
}

bool HttpServerConnection::write(std::string_view bytes) {
  std::lock_guard lock(ioMutex_);
  if (finished_.load() || closed_) return false;
  if (bytes.empty()) return true;
  bool ok = transport_->writeAll(bytes.data(), bytes.size());
  if (ok) bytesSent_ += static_cast<int64_t>(bytes.size());
  return ok;
}

bool HttpServerConnection::claimAnswer() { return claimAnswer(exchange_.load()); }

bool HttpServerConnection::claimAnswer(uint64_t exchange) {
  // Under the lock, so a claim cannot fall between the owner's move to the next exchange and
  // the reset of its answer.
  std::lock_guard lock(ioMutex_);
  if (finished_.load() || exchange != exchange_.load()) return false;
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true);
}

void HttpServerConnection::finish() { finish(exchange_.load()); }

void HttpServerConnection::finish(uint64_t exchange) {
  std::lock_guard lock(ioMutex_);
  if (exchange != exchange_.load() || closed_ || finished_.exchange(true)) return;
  transport_->shutdownSend();
  transport_->drain();
  if (owner_.load() != std::this_thread::get_id()) transport_->shutdownReceive();
}

bool HttpServerConnection::mayKeepAlive() const {
  // The owner's own fields: looked at only on the owner's thread.
  return owner_.load() == std::this_thread::get_id() && keepAliveAllowed_ && consumed_ &&
         !finished_.load();
}

void HttpServerConnection::beginNextExchange() {
  std::lock_guard lock(ioMutex_);
  ++exchange_;
  answered_.store(false);
  kept_.store(false);
  keepAliveAllowed_ = false;
  consumed_ = false;
  requestTime_ = 0;
}

void HttpServerConnection::close() {
  finish();
  std::function<void()> hook;
  {
    std::lock_guard lock(ioMutex_);
    if (closed_) return;
    if (!consumed_) transport_->linger(kLingerSeconds);
    transport_->close();
    closed_ = true;
    hook = std::move(closeHook_);
  }
  if (hook) hook();
}

}  // namespace tw
