// The byte stream under one server connection: a socket in service, a buffer when the request
// loop is fed without a network (fuzzing, unit tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Up to `capacity` bytes, waiting at most `timeoutSeconds` for the first. 0 when the peer
  // closed, the wait ran out, the receiving side was shut down or the read failed.
  virtual int64_t read(char* buffer, size_t capacity, double timeoutSeconds) = 0;
  // Writes all bytes or fails.
  virtual bool writeAll(const char* data, size_t length) = 0;
  // Sends the end of the answer (FIN) while the peer may still be sending.
  virtual void shutdownSend() = 0;
  // Reads and drops whatever has already arrived, without waiting.
  virtual void drain() = 0;
  // Makes a read blocked on another thread return at once.
  virtual void shutdownReceive() = 0;
  // Before the close: reads and drops until the peer closes, at most `seconds`, so that unread
  // request bytes do not turn the close into a reset that destroys the answer in flight.
  virtual void linger(double seconds) = 0;
  virtual void close() = 0;
  // The socket under the stream, so a kept connection can wait for its next request without a
  // worker; -1 when there is none.
  virtual int descriptor() const { return -1; }
};

}  // namespace tw
