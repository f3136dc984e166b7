#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "peer/http/HttpRequestInfo.h"

namespace tw {

class HttpServerConnection;

// What the application sees of one request. It holds its connection, so it stays safe to use
// after the worker has moved on: an answer then writes nothing.
class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
 public:
  explicit HttpRequest(std::shared_ptr<HttpServerConnection> connection);  // initWithConnection

  const std::string& HTTPMethod() const;
  // The URI as the request loop prepared it: decoded, folded, query kept; valid UTF-8.
  const std::string& requestURL() const;
  // Every field with a non-empty name; a later field replaces an earlier one of the same name,
  // and names keep their case.
  std::map<std::string, std::string> allHTTPHeaderFields() const;
  // Answers with that status and message, the default header lines and no body, and finishes.
  // False when the connection was already answered or finished.
  bool response(int status, const std::string& message);

  const std::shared_ptr<HttpServerConnection>& connection() const { return _connection; }
  // The connection's exchange this request is: an answer to it never reaches a later one.
  uint64_t exchange() const { return _exchange; }
  const HttpRequestInfo& requestInfo() const { return *_requestInfo; }
  // The dotted IPv4 address the request came from; empty when the connection has none.
  static std::string remoteAddress(const HttpRequest& request);

 private:
  std::shared_ptr<HttpServerConnection> _connection;
  const HttpRequestInfo* _requestInfo;
  uint64_t _exchange;
};

}  // namespace tw
