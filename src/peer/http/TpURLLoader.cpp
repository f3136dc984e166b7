/*
 * Runs one HTTP request and passes its events to a delegate held weakly. Setters collect cookies,
 * header fields and one kind of body; run() or runAfter() then turns them into a connection
 * request through buildRequest(). Events come back through the nested Listener, which looks the
 * delegate up anew for each one, so a delegate that has gone is skipped. A loader starts at most
 * one connection in its life, and cancel() or completion drops both the connection and the
 * delegate.
 */
#include "peer/http/TpURLLoader.h"

#include <cctype>
#include <cstring>

#include "peer/model/TpDevice.h"
#include "peer/model/TpPeer.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

namespace {

// Names compare case-sensitively. A repeated name keeps its first position and takes the new
// value, so the sending order is that of first insertion.
void setInTable(TpURLLoader::Table& table, const std::string& key, const std::string& value) {
  for (auto& [k, v] : table) {
    if (k == key) {
      v = value;
      return;
    }
  }
  table.emplace_back(key, value);
}

bool standsInUrl(unsigned char c) {
  if (std::isalnum(c)) return true;
  // strchr also matches the terminating zero, so without the first test a NUL byte would pass
  // unescaped.
  return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

// Writes the high then the low half of the byte: a space (0x20) becomes "%20".
void appendEscape(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

bool isHttpUrl(const std::string& url) {
  if (url.size() < 8) return false;
  std::string scheme = url.substr(0, 7);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http://";
}

}  // namespace

// Passes the connection's events on to the delegate. Touches the loader only before it calls
// the delegate, which may cancel or even destroy the loader.
class TpURLLoader::Listener : public rt::HttpConnection::Listener {
 public:
  explicit Listener(TpURLLoader* loader) : loader_(loader) {}

  void onResponse(rt::HttpConnection&, int status, const rt::HttpConnection::Headers& h) override {
    TpURLLoader* loader = loader_;
    if (auto d = loader->mDelegate.lock()) d->onResponse(status, h, *loader);
  }
  void onData(rt::HttpConnection&, std::string_view data) override {
    TpURLLoader* loader = loader_;
    if (auto d = loader->mDelegate.lock()) d->onReceive(data, *loader);
  }
  void onSent(rt::HttpConnection&, int64_t step, int64_t sent, int64_t total) override {
    TpURLLoader* loader = loader_;
    // One console line per tenth of the body, not one per step.
    int tenth = total > 0 ? static_cast<int>(sent * 10 / total) : 10;
    // With 1000 bytes in total, 250 sent gives tenth 2, and nothing more is printed until 300. A
    // total of zero counts as 10, which also avoids the division.
    if (tenth != loader->printedTenth_) {
      loader->printedTenth_ = tenth;
      rt::logDetailf("sent: %lld: %lld  %f", static_cast<long long>(sent),
                     static_cast<long long>(total),
                     total > 0 ? static_cast<double>(sent) / static_cast<double>(total) : 1.0);
    }
    if (auto d = loader->mDelegate.lock()) d->onSent(step, sent, total, *loader);
  }
  void onComplete(rt::HttpConnection&, int code) override {
    TpURLLoader* loader = loader_;
    rt::logDetail(code == 0 ? "Connection finished" : "Connection failed");
    std::shared_ptr<TpURLLoaderDelegate> d = loader->mDelegate.lock();
    // Both members are cleared before the delegate hears of the end, as it may destroy the loader
    // in that call. The local pointer keeps the delegate alive meanwhile.
    loader->mDelegate.reset();
    loader->mConnection.reset();
    if (d) d->onComplete(code, *loader);
  }

 private:
  TpURLLoader* loader_;
};

TpURLLoader::TpURLLoader() : listener_(std::make_shared<Listener>(this)) {
  mCookies.reserve(2);
  mArgus.reserve(3);
}

TpURLLoader::~TpURLLoader() { cancel(); }

void TpURLLoader::addArgWithKey(const std::string& key, const std::string& value) {
  setInTable(mArgus, key, value);
}

void TpURLLoader::addCookieWithKey(const std::string& key, const std::string& value) {
  setInTable(mCookies, key, value);
}

void TpURLLoader::setHttpMethodGet() {
  mIsGet = true;
  mPostData.clear();
  mInputStream.reset();
  mFileSize = 0;
}

void TpURLLoader::setHttpMethodPostWithData(std::string data) {
  mIsGet = false;
  mPostData = std::move(data);
  mInputStream.reset();
  mFileSize = 0;
}

// Each body setter clears what the others set, so the last call wins. A null stream leaves a POST
// with an empty body.
void TpURLLoader::setHttpMethodPostWithInputStream(
    std::shared_ptr<rt::HttpConnection::BodySource> stream, int64_t size) {
  mIsGet = false;
  mPostData.clear();
  mInputStream = std::move(stream);
  mFileSize = size;
}

std::string TpURLLoader::escapeUrl(const std::string& url, bool isAddress) {
  size_t scheme = url.find("://");
  size_t pathStart = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (pathStart == std::string::npos) pathStart = url.size();
  std::string out;
  out.reserve(url.size() + 16);
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    // A "?" in a file name does not begin a query of ours: what follows is still the name's.
    bool inName = !isAddress && i >= pathStart;
    if (!standsInUrl(c) || (inName && (c == '%' || c == '#'))) {
      appendEscape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The path is appended unescaped, since buildRequest() escapes the whole URL later. An empty path
// yields "/".
std::optional<std::string> TpURLLoader::urlForPeer(const TpDevice& device, std::string_view path) {
  std::optional<std::string> ip = device.getIp();
  std::optional<std::string> port = device.getPort();
  if (!ip || !port || !TpPeer::isDottedIPv4(*ip) || !TpPeer::isDecimalPort(*port)) {
    return std::nullopt;
  }
  std::string url = "http://" + *ip + ":" + *port;
  if (path.empty() || path.front() != '/') url.push_back('/');
  url.append(path);
  return url;
}

// Pairs a=1 and b=2 give "a=1; b=2".
std::string TpURLLoader::cookieHeader(const Table& cookies) {
  std::string text;
  for (const auto& [name, value] : cookies) {
    if (!text.empty()) text += "; ";
    text += name + "=" + value;
  }
  return text;
}

rt::HttpConnection::Request TpURLLoader::buildRequest() const {
  rt::HttpConnection::Request request;
  request.url = escapeUrl(mUrl, mUrlIsAddress);
  request.timeoutSeconds = 24.0;
  // The arguments travel as header fields, not as a query string.
  for (const auto& [name, value] : mArgus) request.headers.push_back({name, value});
  if (!mIsGet) {
    request.method = "POST";
    if (mInputStream) {
      request.bodyStream = mInputStream;
      request.bodyLength = mFileSize;
    } else {
      request.body = mPostData;
    }
  }
  // With no cookies the field is left out rather than sent empty.
  if (!mCookies.empty()) request.headers.push_back({"Cookie", cookieHeader(mCookies)});
  return request;
}

void TpURLLoader::run() {
  if (ran_) return;
  ran_ = true;
  // The cookie pairs are the device descriptor; only their number goes to the console.
  rt::logDetailf("cookies: %zu pairs", mCookies.size());
  rt::HttpConnection::Request request = buildRequest();
  if (!isHttpUrl(request.url)) {
    // Addresses come from peers: never a file, never another scheme.
    request.url = "unsupported:";
  }
  mConnection = rt::HttpConnection::start(std::move(request), listener_);
  // This method does not call onComplete when no connection results; it just lets the delegate go.
  if (!mConnection) {
    rt::logLine("Connection failed");
    mDelegate.reset();
  }
}

// Needs a previous loader whose connection is still held, so one that completed or was cancelled
// gives false. On false, ran_ and the delegate are untouched, and run() remains possible unless
// the loader had already run.
bool TpURLLoader::runAfter(const TpURLLoader& previous,
                           std::function<bool(const rt::HttpConnection::Outcome&)> go) {
  if (ran_ || !previous.mConnection) return false;
  rt::HttpConnection::Request request = buildRequest();
  if (!isHttpUrl(request.url)) return false;
  mConnection = rt::HttpConnection::startAfter(previous.mConnection, std::move(request), listener_,
                                               std::move(go));
  if (!mConnection) return false;
  ran_ = true;
  rt::logDetailf("cookies: %zu pairs", mCookies.size());
  return true;
}

// Leaves ran_ as it is, so a loader cancelled after its start cannot be run again.
void TpURLLoader::cancel() {
  if (mConnection) mConnection->cancel();
  mConnection.reset();
  mDelegate.reset();
}

}  // namespace tw
