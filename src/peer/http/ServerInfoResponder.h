#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "peer/http/HTTPServerDelegate.h"
#include "peer/model/TpPeer.h"
#include "peer/xml/TpActionParser.h"

namespace tw {

class HttpServerConnection;
class TpDevice;

// Answers device-information commands with the own card: a POST of "server_info_req" to
// "/qv_server_info?cmd" gets 200 "OK" with a "server_info_resp" document. Every other request
// is refused, so a tool or test can run an engine that peers can ask for its card.
class ServerInfoResponder : public HTTPServerDelegate {
 public:
  using CardSource = std::function<std::shared_ptr<TpDevice>()>;
  using IconSource = std::function<std::optional<TpActionParser::OwnIcon>()>;
  using AskedHandler = std::function<void(const std::shared_ptr<TpPeer>&)>;

  // `asked` hears of each card that came with a request (on the worker's thread).
  explicit ServerInfoResponder(CardSource card, IconSource icon = {}, AskedHandler asked = {});

  void onReceiveRequest(const std::shared_ptr<HttpRequest>& request) override;
  void onReceiveRequestPostData(const std::shared_ptr<HttpRequest>& request, const char* data,
                                size_t length) override;
  void onReceivePostRequestFinished(const std::shared_ptr<HttpRequest>& request) override;

 private:
  CardSource card_;
  IconSource icon_;
  AskedHandler asked_;
  std::mutex mutex_;
  std::map<const HttpServerConnection*, std::string> bodies_;
};

}  // namespace tw
