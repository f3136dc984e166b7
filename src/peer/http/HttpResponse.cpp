/*
 * Builds the text of one answer and writes it through the request's connection. response() and
 * responseFile() first claim the request's exchange, so whichever comes second writes nothing and
 * returns false. After the claim response() either leaves the connection open or finishes it,
 * while responseFile() finishes it even when the file could not be sent. sendFile() neither claims
 * nor finishes and leaves both to its caller.
 */
#include "peer/http/HttpResponse.h"

#include <sys/stat.h>

#include <cstdio>

#include "peer/http/HttpRequest.h"
#include "peer/http/HttpServerConnection.h"

namespace tw {

HttpResponse::HttpResponse(std::shared_ptr<HttpRequest> request) : request_(std::move(request)) {
  header_.reserve(8);
  header_.emplace_back("Content-Type", "text/html");
  header_.emplace_back("Connection", "close");
}

void HttpResponse::setStatusCodeWithMessage(int32_t status, std::string message) {
  statusCode_ = status;
  message_ = std::move(message);
}

void HttpResponse::setHeader(std::string_view name, std::string value) {
  for (auto& [n, v] : header_) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  header_.emplace_back(std::string(name), std::move(value));
}

std::string HttpResponse::responseString() {
  std::string out = "HTTP/1.1 " + std::to_string(statusCode_) + " " + message_ + "\r\n";
  // Set before the loop so that the field is among the lines written. It counts the body alone,
  // without the CR LF added after it, so a kept connection cannot use this text and response()
  // builds its own.
  if (body_) setHeader("Content-Length", std::to_string(body_->size()));
  for (const auto& [name, value] : header_) out += name + ": " + value + "\r\n";
  out += "\r\n";
  if (body_) out += *body_ + "\r\n";
  return out;
}

bool HttpResponse::response() {
  if (!request_) return false;
  const auto& connection = request_->connection();
  if (!connection->claimAnswer(request_->exchange())) return false;
  if (keepAlive_ && connection->mayKeepAlive()) {
    // The next answer follows on the same stream: the length says where this one ends, and
    // nothing may come after the body.
    setHeader("Connection", "keep-alive");
    // A missing body is announced as 0; without a length the peer would take the answer to last
    // until the close.
    setHeader("Content-Length", std::to_string(body_ ? body_->size() : 0));
    std::string out = "HTTP/1.1 " + std::to_string(statusCode_) + " " + message_ + "\r\n";
    for (const auto& [name, value] : header_) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (body_) out += *body_;
    if (connection->write(out)) {
      connection->keepAlive();
      return true;
    }
    // After a failed write the peer may hold part of an answer, so no further one can follow on
    // this stream.
    connection->finish();
    return false;
  }
  bool ok = connection->write(responseString());
  connection->finish();
  return ok;
}

bool HttpResponse::responseFile(const std::string& path) {
  if (!request_) return false;
  const auto& connection = request_->connection();
  if (!connection->claimAnswer(request_->exchange())) return false;
  // With the body set aside, responseString() adds neither a length nor body text; it is put back
  // afterwards for body().
  std::optional<std::string> body = std::move(body_);
  body_.reset();
  bool ok = connection->write(responseString());
  body_ = std::move(body);
  if (ok) ok = sendFile(path);
  connection->finish();
  return ok;
}

bool HttpResponse::sendFile(const std::string& path) {
  if (!request_) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const auto& connection = request_->connection();
  int64_t left = static_cast<int64_t>(st.st_size);
  char buffer[1024];
  bool ok = true;
  while (left > 0) {
    // A file of 2500 bytes is read as 1024, 1024 and 452; bytes added after the stat are not sent.
    size_t want =
        left < static_cast<int64_t>(sizeof buffer) ? static_cast<size_t>(left) : sizeof buffer;
    size_t n = std::fread(buffer, 1, want, file);
    if (n == 0) {
      ok = false;  // the file is shorter than it said
      break;
    }
    if (!connection->write(std::string_view(buffer, n))) {
      ok = false;
      break;
    }
    left -= static_cast<int64_t>(n);
  }
  std::fclose(file);
  return ok;
}

}  // namespace tw
