/*
 * Gives the application a view of one request whose fields stay in the connection: the shared
 * pointer keeps them alive, and the exchange number is copied when the view is made.
 */
#include "peer/http/HttpRequest.h"

#include <arpa/inet.h>

#include "peer/http/HttpResponse.h"
#include "peer/http/HttpServerConnection.h"

namespace tw {

HttpRequest::HttpRequest(std::shared_ptr<HttpServerConnection> connection)
    : _connection(std::move(connection)),
      _requestInfo(&_connection->requestInfo()),
      _exchange(_connection->exchange()) {}

const std::string& HttpRequest::HTTPMethod() const { return _requestInfo->requestMethod; }

const std::string& HttpRequest::requestURL() const { return _requestInfo->uri; }

std::map<std::string, std::string> HttpRequest::allHTTPHeaderFields() const {
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : _requestInfo->headers) {
    // With "A: 1" followed by "A: 2" the map holds 2, while HttpRequestInfo::header("A") finds 1.
    if (!name.empty()) fields[name] = value;
  }
  return fields;
}

std::string HttpRequest::remoteAddress(const HttpRequest& request) {
  const uint32_t ip = request._connection ? request._connection->remoteIp() : 0;
  if (ip == 0) return {};
  in_addr address{};
  // remoteIp() is in host order, its highest byte being the first dotted number; inet_ntop wants
  // network order.
  address.s_addr = htonl(ip);
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return {};
  return text;
}

bool HttpRequest::response(int status, const std::string& message) {
  // Empty when no shared_ptr owns this object, where shared_from_this() would throw; HttpResponse
  // needs an owning pointer.
  std::shared_ptr<HttpRequest> self = weak_from_this().lock();
  if (!self) self = std::make_shared<HttpRequest>(_connection);
  HttpResponse answer(std::move(self));
  answer.setStatusCodeWithMessage(status, message);
  return answer.response();
}

}  // namespace tw
