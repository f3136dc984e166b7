#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "peer/http/HttpTransport.h"

namespace tw {

// Feeds the request loop from memory: each read returns the next piece (cut to the reader's
// capacity), the end of the pieces reads as a closed peer, and written bytes are collected.
class MemoryHttpTransport : public HttpTransport {
 public:
  explicit MemoryHttpTransport(std::vector<std::string> pieces);

  int64_t read(char* buffer, size_t capacity, double timeoutSeconds) override;
  bool writeAll(const char* data, size_t length) override;
  void shutdownSend() override;
  void drain() override;
  void shutdownReceive() override;
  void linger(double seconds) override;
  void close() override;

  std::string written() const;
  bool sendShut() const;
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> pieces_;
  size_t piece_ = 0;
  size_t offset_ = 0;
  std::string written_;
  bool sendShut_ = false;
  bool receiveShut_ = false;
  bool closed_ = false;
};

}  // namespace tw
