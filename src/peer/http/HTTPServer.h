#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "peer/http/HTTPServerDelegate.h"
#include "peer/http/HttpServerCallbacks.h"
#include "peer/http/WebServer.h"

namespace tw {

class HttpRequest;

// The peer HTTP server: hands every request to its delegate and knows nothing of the protocol.
class HTTPServer : public HttpServerCallbacks, public std::enable_shared_from_this<HTTPServer> {
 public:
  static constexpr uint16_t kDefaultPort = 2146;
  static constexpr double kSecondRebindDelay = 5.0;

  // The process's server on port 2146, made and started on the first call.
  static std::shared_ptr<HTTPServer> server();
  // A server of its own (tests and tools pass another address or port); not started.
  static std::shared_ptr<HTTPServer> create(WebServerOptions options);

  explicit HTTPServer(WebServerOptions options);
  ~HTTPServer() override;
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Stopped: starts. Running on an OS version beginning with "5": rebinds now and, when that
  // worked, once more 5.0 s later on the calling thread's run loop. Otherwise nothing.
  void startServer();
  void stopServer();
  bool setPorts();
  void setCallbacks();
  bool isRunning() const;
  uint16_t port() const;  // the bound port, 0 without a listener

  void setDelegate(std::weak_ptr<HTTPServerDelegate> delegate);
  std::shared_ptr<HTTPServerDelegate> delegate() const;
  // Finishes the request's connection without an answer.
  void closeConnection(const HttpRequest& request);

  // Where the OS version text comes from (tests replace it).
  void setSystemVersionSource(std::function<std::string()> source);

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
  std::function<std::string()> systemVersion_;
};

}  // namespace tw
