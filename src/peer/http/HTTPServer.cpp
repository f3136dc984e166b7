/*
 * Joins a WebServer, which takes the connections, to a delegate, which answers the requests. Each
 * callback wraps its connection in an HttpRequest and passes it to the delegate, if one is still
 * alive. mutex_ guards ctx and the delegate pointer and is released before the delegate runs, so
 * the delegate may call back into this class. A stop gives up the WebServer, and a later start
 * builds another from options_.
 */
#include "peer/http/HTTPServer.h"

#include "peer/http/HttpRequest.h"
#include "peer/http/HttpServerConnection.h"
#include "rt/AppHome.h"

namespace tw {

std::shared_ptr<HTTPServer> HTTPServer::server() {
  static std::once_flag once;
  static std::shared_ptr<HTTPServer> instance;
  std::call_once(once, [] {
    WebServerOptions options;
    options.port = kDefaultPort;
    options.root = rt::appHome().string();
    instance = create(options);
    instance->startServer();
  });
  return instance;
}

std::shared_ptr<HTTPServer> HTTPServer::create(WebServerOptions options) {
  auto server = std::make_shared<HTTPServer>(std::move(options));
  server->setCallbacks();
  return server;
}

HTTPServer::HTTPServer(WebServerOptions options) : options_(std::move(options)) {}

HTTPServer::~HTTPServer() { stopServer(); }

void HTTPServer::setCallbacks() {
  std::lock_guard lock(mutex_);
  if (!ctx) ctx = std::make_unique<WebServer>(options_);
  ctx->setCallbacks(this);
}

void HTTPServer::startServer() {
  std::lock_guard lock(mutex_);
  if (!ctx) ctx = std::make_unique<WebServer>(options_);
  if (ctx->isRunning()) return;
  ctx->setCallbacks(this);
  ctx->start();
}

void HTTPServer::stopServer() {
  // ctx is moved out under the lock but stopped outside it: a callback still running takes mutex_
  // in delegate(), and a stop that waited for it with the lock held would never end. The emptied
  // ctx also turns a second stop, such as the destructor's, into nothing.
  std::unique_ptr<WebServer> stopped;
  {
    std::lock_guard lock(mutex_);
    stopped = std::move(ctx);
  }
  if (stopped) stopped->stop();
}

bool HTTPServer::setPorts() {
  std::lock_guard lock(mutex_);
  return ctx && ctx->setPorts();
}

bool HTTPServer::isRunning() const {
  std::lock_guard lock(mutex_);
  return ctx && ctx->isRunning();
}

uint16_t HTTPServer::port() const {
  std::lock_guard lock(mutex_);
  return ctx ? ctx->boundPort() : 0;
}

uint64_t HTTPServer::acceptAttempts() const {
  std::lock_guard lock(mutex_);
  return ctx ? ctx->acceptAttempts() : 0;
}

void HTTPServer::setDelegate(std::weak_ptr<HTTPServerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<HTTPServerDelegate> HTTPServer::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void HTTPServer::closeConnection(const HttpRequest& request) {
  request.connection()->finish(request.exchange());
}

void HTTPServer::onGetHead(const std::shared_ptr<HttpServerConnection>& connection) {
  if (auto d = delegate()) d->onReceiveRequest(std::make_shared<HttpRequest>(connection));
}

void HTTPServer::onPostHead(const std::shared_ptr<HttpServerConnection>& connection) {
  if (auto d = delegate()) d->onReceiveRequest(std::make_shared<HttpRequest>(connection));
}

// Each call makes a new HttpRequest, so a delegate cannot match the pieces of one body by the
// request's address; the connection and exchange number do identify it.
void HTTPServer::onPostData(const std::shared_ptr<HttpServerConnection>& connection,
                            const char* data, size_t length) {
  if (auto d = delegate()) {
    d->onReceiveRequestPostData(std::make_shared<HttpRequest>(connection), data, length);
  }
}

void HTTPServer::onPostFinished(const std::shared_ptr<HttpServerConnection>& connection) {
  if (auto d = delegate())
    d->onReceivePostRequestFinished(std::make_shared<HttpRequest>(connection));
}

}  // namespace tw
