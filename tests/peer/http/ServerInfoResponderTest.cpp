/*
 * Lets one engine fetch another's device card over loopback HTTP within a single process. A
 * ServerInfoResponder behind an HTTPServer answers a TpURLLoader, whose callbacks fill a
 * BodyCollector while the test turns the run loop. The card travels both ways: the asker's in the
 * cookies and the posted XML, the responder's in the reply. A second request with another command
 * type must be refused.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "peer/http/HTTPServer.h"
#include "peer/http/ServerInfoResponder.h"
#include "peer/http/TpURLLoader.h"
#include "peer/model/HTTPTools.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

class BodyCollector : public TpURLLoaderDelegate {
 public:
  int status = 0;
  // Starts nonzero so that a code of 0 can come only from onComplete.
  int code = 1;
  bool done = false;
  std::string body;
  void onResponse(int32_t s, const rt::HttpConnection::Headers&, TpURLLoader&) override {
    status = s;
  }
  // Appends, since a body may arrive in several pieces.
  void onReceive(std::string_view data, TpURLLoader&) override { body.append(data); }
  void onComplete(int32_t c, TpURLLoader&) override {
    code = c;
    done = true;
  }
};

std::shared_ptr<TpPeer> card(const std::string& id, const std::string& name) {
  auto peer = TpPeer::init();
  peer->mPeerId = id;
  peer->mIp = "127.0.0.1";
  peer->mPort = "2146";
  peer->mDeviceName = name;
  return peer;
}

TEST(ServerInfoResponderTest, OneEngineFetchesTheOthersCard) {
  auto loop = rt::RunLoop::create();
  loop->bindToCurrentThread();
  WebServerOptions options;
  options.bindAddress = "127.0.0.1";
  // Port 0 lets the system pick a free one; server->port() supplies it for the URLs after the
  // start.
  options.port = 0;
  auto server = HTTPServer::create(options);
  std::shared_ptr<TpPeer> asker;
  auto responder = std::make_shared<ServerInfoResponder>(
      [] { return card("02000000000b", "B"); },
      [] {
        return std::optional<TpActionParser::OwnIcon>({"02000000000b", "QUJD"});
      },
      [&](const std::shared_ptr<TpPeer>& p) { asker = p; });
  // Set before the start, so that no request can arrive without a delegate.
  server->setDelegate(responder);
  server->startServer();

  auto me = card("02000000000a", "A");
  auto collector = std::make_shared<BodyCollector>();
  TpURLLoader loader;
  loader.setUrl("http://127.0.0.1:" + std::to_string(server->port()) + "/qv_server_info?cmd");
  for (const auto& [k, v] : HTTPTools::cookiePairs(*me)) loader.addCookieWithKey(k, v);
  loader.setHttpMethodPostWithData(TpActionParser::xmlStringFromDevice(*me, true));
  loader.setMDelegate(collector);
  loader.run();
  ASSERT_TRUE(loop->runUntil([&] { return collector->done; }, 30));
  EXPECT_EQ(collector->code, 0);
  EXPECT_EQ(collector->status, 200);
  auto peer = TpActionParser::deviceFromServerInfo(collector->body);
  // Stops the test here if the reply does not parse, since the next lines dereference the card.
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->mPeerId, "02000000000b");
  EXPECT_EQ(peer->mDeviceName, "B");
  ASSERT_NE(asker, nullptr);
  EXPECT_EQ(asker->mPeerId, "02000000000a");

  // Anything but a device request is refused.
  auto refused = std::make_shared<BodyCollector>();
  TpURLLoader other;
  other.setUrl("http://127.0.0.1:" + std::to_string(server->port()) + "/qv_server_info?cmd");
  // The XML is well formed, but its command is a response and not a request, so it gets a 400.
  other.setHttpMethodPostWithData("<Tarnwick><Command type=\"server_info_resp\"/></Tarnwick>");
  other.setMDelegate(refused);
  other.run();
  ASSERT_TRUE(loop->runUntil([&] { return refused->done; }, 30));
  EXPECT_EQ(refused->status, 400);
  server->stopServer();
}

}  // namespace
}  // namespace tw
