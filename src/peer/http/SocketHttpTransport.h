/*
 * Puts one socket descriptor behind the HttpTransport interface and closes it at destruction at
 * the latest. Copying is barred, since two owners would close the same number twice.
 */
#pragma once

#include "peer/http/HttpTransport.h"

namespace tw {

// An accepted TCP socket; the transport owns the descriptor from construction.
class SocketHttpTransport : public HttpTransport {
 public:
  explicit SocketHttpTransport(int fd);
  ~SocketHttpTransport() override;
  SocketHttpTransport(const SocketHttpTransport&) = delete;
  SocketHttpTransport& operator=(const SocketHttpTransport&) = delete;

  int64_t read(char* buffer, size_t capacity, double timeoutSeconds) override;
  bool writeAll(const char* data, size_t length) override;
  void shutdownSend() override;
  void drain() override;
  void shutdownReceive() override;
  void linger(double seconds) override;
  void close() override;
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  // Set by shutdownReceive(), after which linger() returns at once.
  bool receiveShut_ = false;
};

}  // namespace tw
