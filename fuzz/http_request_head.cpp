// The peer HTTP server's request loop on arbitrary bytes, fed through the entry the workers use
// but from memory. The first byte picks the read size, so heads also arrive in several pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "peer/http/HTTPServerDelegate.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpResponse.h"
#include "peer/http/HttpServerCallbacks.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/MemoryHttpTransport.h"

namespace {

// Answers some requests and reads what the application would read, so the answer paths run too.
class Answering : public tw::HttpServerCallbacks {
 public:
  void onGetHead(const std::shared_ptr<tw::HttpServerConnection>& c) override {
    tw::HttpRequest request(c);
    (void)request.allHTTPHeaderFields();
    if (request.requestURL().size() % 2 == 0) request.response(404, "need cookies");
  }
  void onPostData(const std::shared_ptr<tw::HttpServerConnection>& c, const char*,
                  size_t length) override {
    total_ += length;
    if (total_ > 100000) c->finish();
  }
  void onPostFinished(const std::shared_ptr<tw::HttpServerConnection>& c) override {
    auto request = std::make_shared<tw::HttpRequest>(c);
    tw::HttpResponse answer(request);
    answer.setStatusCode(200);
    answer.setBody(std::to_string(total_));
    answer.response();
    answer.response();
  }

 private:
  size_t total_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t piece = 1 + data[0] * 37;
  std::vector<std::string> pieces;
  for (size_t i = 1; i < size; i += piece) {
    pieces.emplace_back(reinterpret_cast<const char*>(data) + i, std::min(piece, size - i));
  }
  auto connection = std::make_shared<tw::HttpServerConnection>(
      std::make_unique<tw::MemoryHttpTransport>(std::move(pieces)));
  Answering callbacks;
  tw::HttpRequestLoop::serve(connection, &callbacks);
  connection->close();
  // Prepared paths become file names: no segment of one that starts at the root, as every
  // request's does, may climb out of its folder.
  if (data[0] != '/') return 0;
  const std::string path =
      tw::HttpRequestLoop::prepareUri(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    if (std::string_view(path).substr(start, i - start) == "..") std::abort();
    start = i + 1;
  }
  return 0;
}
