#include "peer/http/HttpRequestLoop.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>
#include <optional>

#include "peer/http/HttpServerCallbacks.h"
#include "peer/http/HttpServerConnection.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Utf8.h"

namespace tw {

namespace {

// Takes the text up to the first of `delims`, then drops the run of delimiters after it.
std::string_view skip(std::string_view& s, std::string_view delims) {
  // "GET  /a" split at spaces yields "GET" and leaves "/a". Text that starts with a delimiter
  // yields an empty word, and at the end of the text both parts are empty.
  size_t end = s.find_first_of(delims);
  if (end == std::string_view::npos) end = s.size();
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  size_t next = s.find_first_not_of(delims);
  s.remove_prefix(next == std::string_view::npos ? s.size() : next);
  return word;
}

// A tab or NUL counts as control; bytes from 128 up pass, so raw UTF-8 is let through here.
bool isControl(unsigned char c) { return c < 128 && !std::isprint(c) && c != '\r' && c != '\n'; }

// Decimal digits as a signed 32-bit number, saturating; false when there are none.
bool readVersionNumber(std::string_view digits, int32_t& out) {
  if (digits.empty()) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Capping after each digit keeps the next multiplication far inside 64 bits, however many
    // digits come.
    if (v > INT_MAX) v = INT_MAX;
  }
  out = static_cast<int32_t>(v);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

void answerError(const std::shared_ptr<HttpServerConnection>& connection, int status,
                 std::string_view reason, std::string_view detail) {
  connection->requestInfo().statusCode = status;
  rt::logf("Error %d: %.*s", status, static_cast<int>(reason.size()), reason.data());
  // The text is written only if claimAnswer() grants it, but the connection is finished either
  // way.
  if (connection->claimAnswer())
    connection->write(HttpRequestLoop::errorAnswer(status, reason, detail));
  connection->finish();
}

}  // namespace

// Returns the head's length with its blank line, 0 while more is needed and -1 at a control byte.
// In "GET / HTTP/1.1\r\n\r\n" the first newline is at index 15 and is followed by "\r\n", so the
// result is 15 + 3 = 18. Bytes after the blank line are body and are not examined. Bare newlines
// are accepted as line ends too.
int64_t HttpRequestLoop::headLength(std::string_view b) {
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (isControl(c)) return -1;
    if (c != '\n') continue;
    if (i + 1 >= b.size()) return 0;
    if (b[i + 1] == '\n') return static_cast<int64_t>(i + 2);
    if (b[i + 1] == '\r') {
      if (i + 2 >= b.size()) return 0;
      if (b[i + 2] == '\n') return static_cast<int64_t>(i + 3);
    }
  }
  return 0;
}

bool HttpRequestLoop::parseHead(std::string_view head, HttpRequestInfo& info) {
  std::string_view s = head;
  std::string_view method = skip(s, " ");
  std::string_view uri = skip(s, " ");
  std::string_view version = skip(s, "\r\n");
  // The fields are stored before any check, so info is filled even when the result is false. They
  // are copies, because the views point into the caller's buffer.
  info.requestMethod.assign(method);
  info.uri.assign(uri);
  info.headers.clear();
  for (size_t i = 0; i < HttpRequestInfo::kMaxHeaders; ++i) {
    std::string_view name = skip(s, ": ");
    std::string_view value = skip(s, "\r\n");
    // The skip after the last value also swallows the blank line, so the next name is empty and
    // ends the loop. Fields beyond kMaxHeaders are left out without an error.
    if (name.empty()) break;
    info.headers.emplace_back(std::string(name), std::string(value));
  }

  // HEAD, PUT and DELETE are known here though serve() does not carry them out: they get its 404
  // and not the 400 for an unreadable request.
  bool knownMethod = method == "GET" || method == "POST" || method == "HEAD" || method == "PUT" ||
                     method == "DELETE";
  if (!knownMethod || uri.empty() || uri[0] != '/') return false;
  if (version.substr(0, 5) != "HTTP/") return false;
  std::string_view numbers = version.substr(5);
  size_t dot = numbers.find('.');
  if (dot == std::string_view::npos) return false;
  return readVersionNumber(numbers.substr(0, dot), info.httpVersionMajor) &&
         readVersionNumber(numbers.substr(dot + 1), info.httpVersionMinor);
}

std::string HttpRequestLoop::prepareUri(std::string_view uri) {
  std::string decoded;
  decoded.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    // An escape that is cut short or not hexadecimal stays as written, as "%4" does. Decoding
    // happens once: "%2541" becomes "%41", not "A".
    if (uri[i] == '%' && i + 2 < uri.size() && hexValue(uri[i + 1]) >= 0 &&
        hexValue(uri[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hexValue(uri[i + 1]) * 16 + hexValue(uri[i + 2])));
      i += 2;
    } else {
      decoded.push_back(uri[i]);
    }
  }
  std::string folded;
  folded.reserve(decoded.size());
  // Folding works on the decoded text, so escaped separators and dots are caught too:
  // "/a%2F%2F..b" decodes to "/a//..b" and folds to "/a/b". The first separator of a run is kept
  // as it is, and dots after it are dropped without going up a level.
  for (size_t i = 0; i < decoded.size();) {
    char c = decoded[i++];
    folded.push_back(c);
    if (!isSeparator(c)) continue;
    while (i < decoded.size() && isSeparator(decoded[i])) ++i;
    while (i + 1 < decoded.size() && decoded[i] == '.' && decoded[i + 1] == '.') i += 2;
  }
  return folded;
}

bool HttpRequestLoop::isAcceptableUri(std::string_view uri) {
  for (char ch : uri) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return rt::isValidUtf8(uri);
}

std::string HttpRequestLoop::errorAnswer(int status, std::string_view reason,
                                         std::string_view detail) {
  std::string body = "Error " + std::to_string(status) + ": ";
  body.append(reason);
  body.push_back('\n');
  body.append(detail);
  // Cut before Content-Length is written, so the announced length matches the bytes sent. For 404,
  // "Not Found" and "File not found" the body before this cap is 35 bytes.
  if (body.size() > kMaxErrorBody) body.resize(kMaxErrorBody);
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(reason);
  out += "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// Reads the leading digits and ignores what follows: "+12abc" gives 12, while "-5", text without
// digits or a missing header gives 0. The result is never negative, which the arithmetic in
// serve() relies on.
int64_t HttpRequestLoop::contentLength(const HttpRequestInfo& info) {
  const std::string* text = info.header("Content-Length");
  if (!text) return 0;
  size_t i = 0;
  while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t')) ++i;
  if (i < text->size() && (*text)[i] == '+') ++i;
  int64_t v = 0;
  bool any = false;
  for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; ++i) {
    any = true;
    int d = (*text)[i] - '0';
    // Tested before multiplying, so a number too large stays at INT64_MAX instead of overflowing.
    v = v > (INT64_MAX - d) / 10 ? INT64_MAX : v * 10 + d;
  }
  return any ? v : 0;
}

// Only version 1.1 can keep the connection; 1.0 cannot, even if it asks to. "keep-alive, Close" is
// split at the comma, trimmed and compared without case, so it gives false.
bool HttpRequestLoop::allowsKeepAlive(const HttpRequestInfo& info) {
  if (info.httpVersionMajor != 1 || info.httpVersionMinor != 1) return false;
  const std::string* options = info.header("Connection");
  if (!options) return true;
  std::string_view rest(*options);
  while (!rest.empty()) {
    std::string_view option = skip(rest, ",");
    while (!option.empty() && (option.front() == ' ' || option.front() == '\t'))
      option.remove_prefix(1);
    while (!option.empty() && (option.back() == ' ' || option.back() == '\t'))
      option.remove_suffix(1);
    if (option.size() == 5 && strncasecmp(option.data(), "close", 5) == 0) return false;
  }
  return true;
}

bool HttpRequestLoop::awaitHead(const std::shared_ptr<HttpServerConnection>& connection,
                                double seconds) {
  std::string bytes = connection->takeReceived();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  char buffer[kBufferSize];
  int64_t head = headLength(bytes);
  while (head == 0 && bytes.size() < kMaxRead) {
    // Recomputed before each read, so the limit covers the whole wait and not each piece.
    const double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const int64_t n = connection->read(buffer, kMaxRead - bytes.size(), left);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    head = headLength(bytes);
  }
  // A broken or overfull head counts as ready as well: serve() then returns on it at once, and
  // waiting longer could not repair it. The bytes go back on the connection in either case.
  const bool ready = head != 0 || bytes.size() >= kMaxRead;
  connection->keepReceived(std::move(bytes));
  return ready;
}

void HttpRequestLoop::serve(const std::shared_ptr<HttpServerConnection>& connection,
                            HttpServerCallbacks* callbacks) {
  HttpRequestInfo& info = connection->requestInfo();
  info = HttpRequestInfo{};
  // The server's head reader hands over connections with their heads already read.
  std::string bytes = connection->takeReceived();
  bytes.reserve(kBufferSize);
  char buffer[kBufferSize];

  // The head may come in several reads, but must fit in one buffer and arrive within the read
  // time-out; a connection that brings nothing, too much or garbage is finished unanswered.
  // One time-out for the whole head, so a peer that trickles it in cannot keep a worker.
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(connection->readTimeout());
  int64_t head = headLength(bytes);
  if (head < 0) return;
  while (head == 0) {
    if (bytes.size() >= kMaxRead) return;
    double left =
        std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    int64_t n = connection->read(buffer, kMaxRead - bytes.size(), left);
    if (n <= 0) return;
    bytes.append(buffer, static_cast<size_t>(n));
    head = headLength(bytes);
    if (head < 0) return;
  }
  connection->setRequestTime(static_cast<int64_t>(std::time(nullptr)));

  std::string_view headText(bytes.data(), static_cast<size_t>(head));
  if (!parseHead(headText, info)) {
    // The echo is what a C string of the bytes would show: up to the first NUL.
    std::string_view echo(bytes.c_str());
    answerError(connection, 400, "Bad Request",
                "Can not parse request: [" + std::string(echo) + "]");
    return;
  }
  if (info.httpVersionMajor != 1 || (info.httpVersionMinor != 0 && info.httpVersionMinor != 1)) {
    answerError(connection, 505, "HTTP version not supported", "Weird HTTP version");
    return;
  }
  connection->setKeepAliveAllowed(allowsKeepAlive(info) &&
                                  connection->exchange() < kMaxRequestsPerConnection);
  info.uri = prepareUri(info.uri);
  if (!isAcceptableUri(info.uri)) {
    // Paths become file names further on; NUL, control bytes and broken text never do.
    answerError(connection, 400, "Bad Request", "Invalid URI");
    return;
  }

  const std::string& method = info.requestMethod;
  if (method == "GET") {
    connection->setRequestConsumed(bytes.size() == static_cast<size_t>(head));
    if (callbacks) callbacks->onGetHead(connection);
    return;
  }
  if (method != "POST") {
    answerError(connection, 404, "Not Found", "File not found");
    return;
  }

  int64_t length = contentLength(info);
  if (info.uri == kCommandUri && length > kMaxCommandBody) {
    answerError(connection, 400, "Bad Request", "Command too large");
    return;
  }
  // An upload's answer goes out before the wake-ups its handling asks of other threads (a
  // command's handling may wait for another thread, so its wake-ups are never held).
  std::optional<rt::RunLoop::HeldWakes> held;
  if (info.uri != kCommandUri) held.emplace();
  if (callbacks) callbacks->onPostHead(connection);

  // Bytes beyond the announced length would belong to a following request: not passed on.
  size_t rest = bytes.size() - static_cast<size_t>(head);
  size_t first = length < static_cast<int64_t>(rest) ? static_cast<size_t>(length) : rest;
  if (callbacks) callbacks->onPostData(connection, bytes.data() + head, first);
  int64_t delivered = static_cast<int64_t>(first);
  // One block for the whole body, no larger than what is left of it: a small file costs no
  // large allocation.
  const size_t blockSize =
      static_cast<size_t>(std::clamp<int64_t>(length - delivered, 0, kBodyBlock));
  std::unique_ptr<char[]> block(blockSize > 0 ? new char[blockSize] : nullptr);
  while (delivered < length && !connection->isFinished()) {
    int64_t want = length - delivered;
    int64_t n = connection->read(block.get(), want < static_cast<int64_t>(blockSize)
                                                  ? static_cast<size_t>(want)
                                                  : blockSize);
    if (n <= 0 || connection->isFinished()) break;
    if (callbacks) callbacks->onPostData(connection, block.get(), static_cast<size_t>(n));
    delivered += n;
  }
  connection->setRequestConsumed(delivered >= length && rest <= first);
  if (callbacks) callbacks->onPostFinished(connection);
}

}  // namespace tw
