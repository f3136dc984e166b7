#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "peer/http/HttpRequestInfo.h"

namespace tw {

class HttpServerCallbacks;
class HttpServerConnection;

// What a worker does with one connection: read one request, check its head, answer the few
// cases the server answers itself, and hand everything else to the callbacks. The loop neither
// answers an application request nor closes the connection.
class HttpRequestLoop {
 public:
  static constexpr size_t kBufferSize = 8192;  // a head must fit in kBufferSize - 1 bytes
  static constexpr size_t kMaxRead = kBufferSize - 1;
  static constexpr size_t kMaxErrorBody = 1024;
  // Bodies are read in blocks of up to this size: a large upload costs a few calls per MiB.
  static constexpr size_t kBodyBlock = 1 << 20;
  // A command is a small XML document; an avatar in Base64 fits many times over.
  static constexpr int64_t kMaxCommandBody = 4LL << 20;
  static constexpr std::string_view kCommandUri = "/qv_server_info?cmd";
  // Requests one connection carries at most; the last is answered with a close.
  static constexpr uint64_t kMaxRequestsPerConnection = 1000;

  // Serves one request of `connection`; callbacks may be null (nothing is handed on).
  static void serve(const std::shared_ptr<HttpServerConnection>& connection,
                    HttpServerCallbacks* callbacks);
  // On a kept connection, waits at most `seconds` for the next request's head and keeps what
  // came on the connection. True once serve() has something to act on: a whole head, or bytes
  // that cannot begin one; false when the wait ran out first or the peer ended.
  static bool awaitHead(const std::shared_ptr<HttpServerConnection>& connection, double seconds);
  // Whether the request's peer lets the connection carry another request: HTTP/1.1 without
  // "close" among the Connection field's options.
  static bool allowsKeepAlive(const HttpRequestInfo& info);

  // Length of the head at the start of `bytes`: the end is the first line feed followed by a
  // line feed or by CR LF. 0 while it is incomplete, -1 when a control byte other than CR and
  // line feed comes first.
  static int64_t headLength(std::string_view bytes);
  // Fills the method, URI (as written), version and header fields from a complete head. False
  // when the request line is not acceptable.
  static bool parseHead(std::string_view head, HttpRequestInfo& info);
  // Percent-decodes ("+" stays) and folds separators and ".." runs after each separator.
  static std::string prepareUri(std::string_view uri);
  // True when a prepared URI may go to the application: valid UTF-8 with no control byte.
  static bool isAcceptableUri(std::string_view uri);
  // The server's own answer text for an error.
  static std::string errorAnswer(int status, std::string_view reason, std::string_view detail);
  // The announced body length: the Content-Length field (any case) as a 64-bit decimal; 0
  // without it or for a text that is not a non-negative number.
  static int64_t contentLength(const HttpRequestInfo& info);
};

}  // namespace tw
