#pragma once

#include <cstddef>
#include <memory>

namespace tw {

class HttpRequest;

// Receives the requests of the peer HTTP server, on the worker thread of each connection. A
// request must be answered, or its connection closed, before the last call for it returns
// (onReceiveRequest of a GET, onReceivePostRequestFinished of a POST); the worker finishes a
// connection left unanswered.
class HTTPServerDelegate {
 public:
  virtual ~HTTPServerDelegate() = default;
  // The head of a GET or of a POST.
  virtual void onReceiveRequest(const std::shared_ptr<HttpRequest>&) {}
  // One piece of a POST body, possibly empty (the first).
  virtual void onReceiveRequestPostData(const std::shared_ptr<HttpRequest>&, const char*, size_t) {}
  // The body is complete, or the connection ended first.
  virtual void onReceivePostRequestFinished(const std::shared_ptr<HttpRequest>&) {}
};

}  // namespace tw
