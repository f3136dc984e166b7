#pragma once

#include <cstddef>
#include <memory>

namespace tw {

class HttpServerConnection;

// The four hooks through which the request loop hands a request on. Their numbers are kept
// apart from HTTP statuses; each runs on the connection's worker thread.
class HttpServerCallbacks {
 public:
  static constexpr int kGetHead = 50;
  static constexpr int kPostHead = 51;
  static constexpr int kPostData = 52;
  static constexpr int kPostFinished = 53;

  virtual ~HttpServerCallbacks() = default;
  virtual void onGetHead(const std::shared_ptr<HttpServerConnection>&) {}
  virtual void onPostHead(const std::shared_ptr<HttpServerConnection>&) {}
  virtual void onPostData(const std::shared_ptr<HttpServerConnection>&, const char*, size_t) {}
  virtual void onPostFinished(const std::shared_ptr<HttpServerConnection>&) {}
};

}  // namespace tw
