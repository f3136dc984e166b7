#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class HttpRequest;

// One application answer. Header lines go out in the order they were first set.
class HttpResponse {
 public:
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  explicit HttpResponse(std::shared_ptr<HttpRequest> request);  // initWithRequest

  void setStatusCodeWithMessage(int32_t status, std::string message);
  void setStatusCode(int32_t status) { statusCode_ = status; }
  int32_t statusCode() const { return statusCode_; }
  void setMessage(std::string message) { message_ = std::move(message); }
  const std::string& message() const { return message_; }

  // Replaces the value of a field already set (keeping its place) or appends it.
  void setHeader(std::string_view name, std::string value);
  const HeaderList& header() const { return header_; }
  std::map<std::string, std::string>& cookies() { return cookies_; }  // not written out

  void setBody(std::optional<std::string> body) { body_ = std::move(body); }
  const std::optional<std::string>& body() const { return body_; }
  const std::shared_ptr<HttpRequest>& request() const { return request_; }

  // Asks that the connection stay open for the peer's next request after this answer. The
  // server grants it only where it may (see HttpServerConnection::mayKeepAlive); otherwise the
  // answer closes the connection as always.
  void setKeepAlive(bool keep) { keepAlive_ = keep; }

  // The answer text. With a body it also sets the "Content-Length" field.
  std::string responseString();
  // Writes the answer and finishes the connection, or leaves it open for the next request when
  // that was asked and granted. A request carries one answer: false, writing nothing, when it
  // was already answered or finished.
  bool response();
  // The answer head without Content-Length, then the file's bytes; the close ends the answer.
  bool responseFile(const std::string& path);
  // The file's bytes, as many as its size says, in reads of 1024; nothing when the size cannot
  // be read or the file cannot be opened. False when not everything was written.
  bool sendFile(const std::string& path);

 private:
  HeaderList header_;
  std::map<std::string, std::string> cookies_;
  std::optional<std::string> body_;
  std::shared_ptr<HttpRequest> request_;
  int32_t statusCode_ = 0;
  std::string message_;
  bool keepAlive_ = false;
};

}  // namespace tw
