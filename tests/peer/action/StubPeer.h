// A peer that answers commands with a status the test picks (or holds them), and records what
// arrived; on 127.0.0.1, on a port of its own.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpResponse.h"
#include "peer/model/TpPeer.h"

namespace tw::test {

// Requests arrive through the delegate callbacks while the test looks on from its own thread;
// mutex_ guards the record and cv_ holds answers back. The object must be owned by a shared_ptr,
// because start() passes that pointer to the server as its delegate.
class StubPeer : public HTTPServerDelegate {
 public:
  StubPeer() {
    WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so card() asks the server for the number and is
    // useful only after start().
    options.port = 0;
    server_ = HTTPServer::create(options);
  }
  ~StubPeer() override { stop(); }

  void start(const std::shared_ptr<StubPeer>& self) {
    server_->setDelegate(self);
    server_->startServer();
  }
  void stop() {
    // Frees any handler waiting on cv_ before the server is stopped.
    release();
    server_->stopServer();
  }
  std::shared_ptr<TpPeer> card() const {
    auto peer = TpPeer::init();
    peer->mPeerId = "0e0000000005";
    peer->mIp = "127.0.0.1";
    peer->mPort = std::to_string(server_->port());
    peer->setDeviceType(TpDevice::TpDeviceTypeWifi);
    return peer;
  }

  void onReceiveRequestPostData(const std::shared_ptr<HttpRequest>&, const char* data,
                                size_t length) override {
    // A body may come in several pieces; they gather in body_ until the request is finished.
    std::lock_guard lock(mutex_);
    body_.append(data, length);
  }
  void onReceivePostRequestFinished(const std::shared_ptr<HttpRequest>& request) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so a test can see a command arrive while its answer is held. The
    // wait gives up the mutex, which lets requestCount() and release() in.
    paths.push_back(request->requestURL());
    bodies.push_back(std::move(body_));
    body_.clear();
    cv_.wait(lock, [&] { return !hold || released_; });
    HttpResponse answer(request);
    answer.setStatusCodeWithMessage(status, status == 200 ? "OK" : "");
    if (!reply.empty()) answer.setBody(reply);
    answer.response();
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set, so requests after the first release are answered at once even while hold is true.
    released_ = true;
    cv_.notify_all();
  }
  size_t requestCount() {
    std::lock_guard lock(mutex_);
    return paths.size();
  }

  int status = 200;
  std::string reply;
  bool hold = false;  // keep every command unanswered until release()
  std::vector<std::string> paths;
  std::vector<std::string> bodies;

 private:
  std::shared_ptr<HTTPServer> server_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string body_;
  bool released_ = false;
};

}  // namespace tw::test
