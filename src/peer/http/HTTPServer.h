#pragma once

#include <memory>
#include <mutex>

#include "peer/http/HTTPServerDelegate.h"
#include "peer/http/HttpServerCallbacks.h"
#include "peer/http/WebServer.h"

namespace tw {

class HttpRequest;

// The peer HTTP server: hands every request to its delegate and knows nothing of the protocol.
class HTTPServer : public HttpServerCallbacks {
 public:
  static constexpr uint16_t kDefaultPort = 2146;

  // The process's server on port 2146, made and started on the first call.
  static std::shared_ptr<HTTPServer> server();
  // A server of its own (tests and tools pass another address or port); not started.
  static std::shared_ptr<HTTPServer> create(WebServerOptions options);

  explicit HTTPServer(WebServerOptions options);
  ~HTTPServer() override;
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Called on each activation: starts a stopped server; a running one keeps its listener (the
  // rebind some phone systems needed after a wake has no counterpart on Linux).
  void startServer();
  void stopServer();
  bool setPorts();
  void setCallbacks();
  bool isRunning() const;
  uint16_t port() const;            // the bound port, 0 without a listener
  uint64_t acceptAttempts() const;  // connections taken so far (and failed accepts)

  void setDelegate(std::weak_ptr<HTTPServerDelegate> delegate);
  std::shared_ptr<HTTPServerDelegate> delegate() const;
  // Finishes the request's connection without an answer.
  void closeConnection(const HttpRequest& request);

  void onGetHead(const std::shared_ptr<HttpServerConnection>& connection) override;
  void onPostHead(const std::shared_ptr<HttpServerConnection>& connection) override;
  void onPostData(const std::shared_ptr<HttpServerConnection>& connection, const char* data,
                  size_t length) override;
  void onPostFinished(const std::shared_ptr<HttpServerConnection>& connection) override;

 private:
  std::unique_ptr<WebServer> ctx;
  std::weak_ptr<HTTPServerDelegate> delegate_;
  const WebServerOptions options_;
  mutable std::mutex mutex_;
};

}  // namespace tw
