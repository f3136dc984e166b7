/*
 * Gathers the body of a posted command block by block and answers once the post is finished, with
 * the own card or a refusal; a GET is refused at once. The texts are kept by connection under a
 * mutex, because several workers may deliver at the same time.
 */
#include "peer/http/ServerInfoResponder.h"

#include "peer/http/HttpRequest.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpResponse.h"
#include "peer/model/TpDevice.h"

namespace tw {

ServerInfoResponder::ServerInfoResponder(CardSource card, IconSource icon, AskedHandler asked)
    : card_(std::move(card)), icon_(std::move(icon)), asked_(std::move(asked)) {}

void ServerInfoResponder::onReceiveRequest(const std::shared_ptr<HttpRequest>& request) {
  if (request->HTTPMethod() == "GET") request->response(404, "Not Found");
}

void ServerInfoResponder::onReceiveRequestPostData(const std::shared_ptr<HttpRequest>& request,
                                                   const char* data, size_t length) {
  // Only commands are kept; the server has already bounded their length.
  if (request->requestURL() != HttpRequestLoop::kCommandUri) return;
  std::lock_guard lock(mutex_);
  // The first block creates the entry and later ones extend it.
  bodies_[request->connection().get()].append(data, length);
}

void ServerInfoResponder::onReceivePostRequestFinished(
    const std::shared_ptr<HttpRequest>& request) {
  std::string body;
  {
    // The lock covers only taking the text out, so parsing and the handlers below do not hold up
    // other connections. Erasing the entry lets a later request with the same key start empty.
    std::lock_guard lock(mutex_);
    auto it = bodies_.find(request->connection().get());
    if (it != bodies_.end()) {
      body = std::move(it->second);
      bodies_.erase(it);
    }
  }
  if (request->requestURL() != HttpRequestLoop::kCommandUri) {
    request->response(404, "Not Found");
    return;
  }
  TpActionParserResult command = TpActionParser::parseRequestXml(body);
  std::shared_ptr<TpDevice> own = card_ ? card_() : nullptr;
  // Checked before asked_ runs, so a refused command reports no card.
  if (command.mType != TpActionParserResult::kTypeDeviceInfo || !own) {
    request->response(400, "Bad Request");
    return;
  }
  if (command.mPeer && asked_) asked_(command.mPeer);
  HttpResponse answer(request);
  answer.setStatusCodeWithMessage(200, "OK");
  answer.setBody(TpActionParser::xmlStringFromDevice(*own, false, icon_ ? icon_() : std::nullopt));
  answer.response();
}

}  // namespace tw
