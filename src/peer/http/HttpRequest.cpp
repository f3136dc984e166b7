#include "peer/http/HttpRequest.h"

#include "peer/http/HttpResponse.h"
#include "peer/http/HttpServerConnection.h"

namespace tw {

HttpRequest::HttpRequest(std::shared_ptr<HttpServerConnection> connection)
    : _connection(std::move(connection)), _requestInfo(&_connection->requestInfo()) {}

const std::string& HttpRequest::HTTPMethod() const { return _requestInfo->requestMethod; }

const std::string& HttpRequest::requestURL() const { return _requestInfo->uri; }

std::map<std::string, std::string> HttpRequest::allHTTPHeaderFields() const {
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : _requestInfo->headers) {
    if (!name.empty()) fields[name] = value;
  }
  return fields;
}

bool HttpRequest::response(int status, const std::string& message) {
  std::shared_ptr<HttpRequest> self = weak_from_this().lock();
  if (!self) self = std::make_shared<HttpRequest>(_connection);
  HttpResponse answer(std::move(self));
  answer.setStatusCodeWithMessage(status, message);
  return answer.response();
}

}  // namespace tw
