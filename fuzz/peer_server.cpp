// A whole request to the peer HTTP server, head and body, as a worker serves it: through the
// server's delegate bridge into the device-information responder, which reads the command body
// and answers with the own card. The first byte picks the read size, as for the head target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/MemoryHttpTransport.h"
#include "peer/http/ServerInfoResponder.h"
#include "peer/model/TpPeer.h"

namespace {

std::shared_ptr<tw::TpPeer> ownCard() {
  auto peer = tw::TpPeer::init();
  peer->mPeerId = "02000000000a";
  peer->mIp = "10.0.0.2";
  peer->mPort = "2146";
  peer->mDeviceName = "A&B <own>";
  return peer;
}

struct Server {
  std::shared_ptr<tw::HTTPServer> http = tw::HTTPServer::create(tw::WebServerOptions{});
  std::shared_ptr<tw::ServerInfoResponder> responder = std::make_shared<tw::ServerInfoResponder>(
      [] { return ownCard(); },
      [] {
        return std::optional<tw::TpActionParser::OwnIcon>({"02000000000a", "QUJD"});
      },
      [](const std::shared_ptr<tw::TpPeer>& asker) {
        if (asker->mPeerId && asker->mPeerId->size() > 19) std::abort();
      });
  Server() { http->setDelegate(responder); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Server server;  // never started: no sockets
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] * 37;
  std::vector<std::string> pieces;
  for (size_t i = 1; i < size; i += piece)
    pieces.emplace_back(reinterpret_cast<const char*>(data) + i, std::min(piece, size - i));
  auto connection = std::make_shared<tw::HttpServerConnection>(
      std::make_unique<tw::MemoryHttpTransport>(std::move(pieces)));
  tw::HttpRequestLoop::serve(connection, server.http.get());
  connection->close();
  return 0;
}
