// The listener alone, on a connection held in memory, with a watcher that stands in for the
// engine.
#include <gtest/gtest.h>

#include "peer/http/HttpRequest.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/MemoryHttpTransport.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpPeer.h"
#include "peer/transfer/ITpTransferWatcherListener.h"
#include "peer/transfer/TpHTTPServerListener.h"

namespace tw::test {
namespace {

// Stops the upload of `stopPath` the moment the listener tells it that a request went away,
// as a user's stop on the main thread may do at any moment.
class StoppingWatcher : public ITpTransferWatcherListener {
 public:
  int32_t onFileRequest(const std::string&, const std::shared_ptr<TpDevice>&, const std::string&,
                        const std::string&) override {
    return 0;
  }
  int32_t onFileData(std::string_view, const std::string&, const std::shared_ptr<TpDevice>&,
                     const std::string&) override {
    return 0;
  }
  int32_t onFileComplete(const std::string&, const std::shared_ptr<TpDevice>&,
                         const std::string&) override {
    return 0;
  }
  void onFileAborted(const std::string&) override {
    if (auto l = listener.lock()) l->cancelTransder(stopPath, device, 25602);
  }
  std::weak_ptr<TpHTTPServerListener> listener;
  std::shared_ptr<TpDevice> device;
  std::string stopPath;
};

TEST(TpHTTPServerListenerTest, UploadIsFoundByAStopFromTheMomentItsSessionIsKnown) {
  auto sender = TpPeer::init();
  sender->mPeerId = "0a0000000001";
  sender->mIp = "10.0.0.1";
  auto listener = TpHTTPServerListener::create({});
  auto watcher = std::make_shared<StoppingWatcher>();
  watcher->listener = listener;
  watcher->device = sender;
  watcher->stopPath = "/a.jpg";
  listener->setTransferWatcher(watcher);

  auto transport = std::make_unique<MemoryHttpTransport>(std::vector<std::string>{});
  MemoryHttpTransport* wire = transport.get();
  auto connection = std::make_shared<HttpServerConnection>(std::move(transport), 0x0a000001);
  auto& info = connection->requestInfo();
  info.requestMethod = "POST";
  info.headers = {{"Cookie", HTTPTools::cookieHeader(*sender)}};
  // A command on the connection, then an upload that takes its place.
  info.uri = "/qv_server_info?cmd";
  listener->onReceiveRequest(std::make_shared<HttpRequest>(connection));
  ASSERT_EQ(listener->sessionCount(), 1u);
  info.uri = "/a.jpg";
  listener->onReceiveRequest(std::make_shared<HttpRequest>(connection));

  EXPECT_NE(wire->written().find("400 Bad Request"), std::string::npos) << wire->written();
  EXPECT_NE(wire->written().find("25602"), std::string::npos);
  EXPECT_EQ(listener->sessionCount(), 0u);
}

}  // namespace
}  // namespace tw::test
