/*
 * Builds one HTTP request from an address, arguments, cookies, header fields and a body, sends it
 * on a connection and passes the events to one listener. The request is put together inside run,
 * so settings made later have no effect on it. Connection callbacks go through the deliver
 * methods, which drop events after a cancel. mLock guards the connection and listener members,
 * because a cancel may come while an event is being delivered on another thread; the settings are
 * not guarded and belong to the time before run.
 */
#include "cloud/loader/BpUrlLoader.h"

#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/util/Util.h"
#include "rt/Log.h"

namespace tw {
namespace {

// The length 3 is given because the NUL would otherwise end the literal early.
bool safeHeaderValue(std::string_view v) {
  return v.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A ";" would end the value and start a cookie of the sender's choice.
bool safeCookieText(std::string_view v) {
  return safeHeaderValue(v) && v.find(';') == std::string_view::npos;
}

// A later field replaces an earlier one of the same name (any case) and takes the later place.
void put(std::vector<std::pair<std::string, std::string>>& headers, const std::string& name,
         std::string value) {
  BpHeaderNameLess less;
  std::erase_if(headers,
                [&](const auto& h) { return !less(h.first, name) && !less(name, h.first); });
  headers.emplace_back(name, std::move(value));
}

}  // namespace

// Runs before the caller's own settings, so a later argument or cookie of the same name replaces
// these.
BpUrlLoader::BpUrlLoader() {
  BpProtocolAdapter::adapteDefaultCookies(*this);
  BpProtocolAdapter::adapteCommonUrlArguments(*this);
}

BpUrlLoader::~BpUrlLoader() = default;

std::string BpUrlLoader::getParamUrl() const {
  if (mUrl.empty() || mArgus.empty()) return mUrl;
  std::string url = mUrl;
  // An address that already has a query goes on with "&": "/a?x=1" with type=ipad becomes
  // "/a?x=1&type=ipad".
  bool first = url.find('?') == std::string::npos;
  for (const auto& [k, v] : mArgus) {
    url += first ? '?' : '&';
    first = false;
    url += Util::stringByURLEncoding(k);
    url += '=';
    url += Util::stringByURLEncoding(v);
  }
  return url;
}

void BpUrlLoader::addArgWithKey(std::string_view key, const std::optional<std::string>& value) {
  // A missing value leaves an earlier one of that key in place; an empty string is a value and is
  // sent as "key=".
  if (key.empty() || !value) return;
  mArgus[std::string(key)] = *value;
}

void BpUrlLoader::addCookieWithKey(std::string_view key, const std::optional<std::string>& value) {
  if (key.empty() || !value) return;
  // An "=" in the name would shift where the value begins; inside the value it is allowed.
  if (!safeCookieText(key) || key.find('=') != std::string_view::npos || !safeCookieText(*value)) {
    refuseField("cookie", key);
    return;
  }
  mCookies[std::string(key)] = *value;
}

void BpUrlLoader::setHeaderFieldWithKey(std::string_view key,
                                        const std::optional<std::string>& value) {
  if (key.empty() || !value) return;
  // A ":" would end the field name early.
  if (!safeHeaderValue(key) || key.find(':') != std::string_view::npos ||
      !safeHeaderValue(*value)) {
    refuseField("header field", key);
    return;
  }
  mHeaderFields[std::string(key)] = *value;
}

void BpUrlLoader::refuseField(const char* what, std::string_view key) {
  // The value is not logged: cookies carry session ids.
  std::string shown;
  for (char c : key.substr(0, 40)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
  rt::logf("cloud request refused: %s %s holds a separator or a control character", what,
           shown.c_str());
  // The setters here leave the flag set, so a later good value for the same key does not rescue
  // the request.
  mRefusedField = true;
}

void BpUrlLoader::setExistTime(std::optional<std::string> date) {
  if (date && !safeHeaderValue(*date)) date.reset();
  mLastModifiedTime = std::move(date);
}

void BpUrlLoader::setListener(std::shared_ptr<IBpUrlLoaderListenner> listener) {
  std::lock_guard lock(mLock);
  mListener = std::move(listener);
}

void BpUrlLoader::setHttpMethodGet() {
  mIsGet = true;
  mPostData.clear();
  mInputStream.reset();
  mFileSize = 0;
}

// Each of the three method setters clears or replaces what the others set, so the last one called
// decides method and body.
void BpUrlLoader::setHttpMethodPostWithData(std::vector<uint8_t> data) {
  mIsGet = false;
  mPostData = std::move(data);
  mInputStream.reset();
  mFileSize = 0;
}

void BpUrlLoader::setHttpMethodPostWithInputStream(
    std::shared_ptr<rt::HttpConnection::BodySource> stream, int64_t size) {
  mIsGet = false;
  // A null stream ends up as a POST with an empty body, whatever the size, since buildRequest
  // chooses by the stream itself.
  mInputStream = std::move(stream);
  mFileSize = size;
  mPostData.clear();
}

BpUrlLoader::Request BpUrlLoader::buildRequest() const {
  Request r;
  r.url = getParamUrl();
  if (mIsGet) {
    r.method = "GET";
  } else if (mInputStream) {
    r.method = "POST";
    r.stream = mInputStream;
    r.streamSize = mFileSize;
    put(r.headers, "Content-Length", std::to_string(mFileSize));
    put(r.headers, "Connection", "Keep-alive");
  } else {
    r.method = "POST";
    r.body = mPostData;
    put(r.headers, "Content-Length", std::to_string(mPostData.size()));
    put(r.headers, "User-Agent", "Mozilla/4.0");
  }
  // The caller's fields come after the defaults and replace them, Content-Length and User-Agent
  // included. Referer, the date and the cookies are put later and win over the caller's.
  for (const auto& [k, v] : mHeaderFields) put(r.headers, k, v);
  put(r.headers, "Referer", BpServerConfig::siteRoot());
  // A date from a stored answer: only a condition, so a bad one is simply not asked with.
  if (mLastModifiedTime && safeHeaderValue(*mLastModifiedTime))
    put(r.headers, "If-Modified-Since", *mLastModifiedTime);
  // One field holds all the cookies, since put would keep just the last of several. The cookies
  // a=1 and b=2 give "a=1; b=2".
  if (!mCookies.empty()) {
    std::string cookie;
    for (const auto& [k, v] : mCookies) {
      if (!cookie.empty()) cookie += "; ";
      cookie += k + "=" + v;
    }
    put(r.headers, "Cookie", std::move(cookie));
  }
  return r;
}

void BpUrlLoader::run() {
  auto self = weak_from_this().lock();
  // A second run while a connection is held does nothing.
  if (isCancelled() || connection()) return;
  if (mRefusedField) {
    // Sent without the value the request would mean something else; sent with it, the value
    // would write fields of its own.
    deliverComplete(kErrUnsafeFieldValue);
    return;
  }
  Request r = buildRequest();
  rt::HttpConnection::Request req;
  req.url = std::move(r.url);
  req.method = std::move(r.method);
  for (auto& [k, v] : r.headers) req.headers.push_back({std::move(k), std::move(v)});
  if (r.stream) {
    req.bodyStream = std::move(r.stream);
    req.bodyLength = r.streamSize;
  } else if (req.method != "GET") {
    req.body = std::string(r.body.begin(), r.body.end());
  }
  req.timeoutSeconds = kRequestTimeOut;
  if (!self) {  // the connection reaches its listener weakly: a loader must be shared
    deliverComplete(rt::HttpConnection::kErrorOther);
    return;
  }
  auto c = rt::HttpConnection::start(std::move(req),
                                     std::static_pointer_cast<rt::HttpConnection::Listener>(self));
  // This failure, like the two above, reaches the listener before run returns.
  if (!c) {
    deliverComplete(rt::HttpConnection::kErrorNoRunLoop);
    return;
  }
  std::lock_guard lock(mLock);
  mConnection = std::move(c);
}

void BpUrlLoader::cancel() {
  // The flag first: an event being delivered on the loader's thread meanwhile is the last one,
  // since the connection's cancel waits for it.
  if (mIsCancelled.exchange(true)) return;
  std::shared_ptr<rt::HttpConnection> c;
  std::shared_ptr<IBpUrlLoaderListenner> l;
  {
    // Both are taken under the lock, but the connection is cancelled outside it: that cancel waits
    // for an event in progress, and the event may itself need mLock to find the listener.
    std::lock_guard lock(mLock);
    c = std::exchange(mConnection, nullptr);
    l = std::exchange(mListener, nullptr);
  }
  if (c) c->cancel();
}

// Returns a copy, so the object stays alive after the lock is released even if a cancel empties
// the member meanwhile; listener does the same.
std::shared_ptr<rt::HttpConnection> BpUrlLoader::connection() const {
  std::lock_guard lock(mLock);
  return mConnection;
}

std::shared_ptr<IBpUrlLoaderListenner> BpUrlLoader::listener() const {
  std::lock_guard lock(mLock);
  return mListener;
}

void BpUrlLoader::onResponse(rt::HttpConnection&, int status,
                             const rt::HttpConnection::Headers& headers) {
  BpHttpHeaders map;
  for (const auto& f : headers.fields()) map.emplace(f.name, f.value);
  deliverResponse(status, map);
}

// The span views the connection's bytes without copying, so a listener that keeps them must copy,
// as BpDataLoader::onReceive does.
void BpUrlLoader::onData(rt::HttpConnection&, std::string_view data) {
  deliverReceive(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void BpUrlLoader::onSent(rt::HttpConnection&, int64_t step, int64_t sent, int64_t total) {
  deliverSent(step, sent, total);
}

void BpUrlLoader::onComplete(rt::HttpConnection&, int code) { deliverComplete(code); }

void BpUrlLoader::deliverResponse(int32_t status, const BpHttpHeaders& headers) {
  if (isCancelled()) return;
  // Called without the lock held, so the listener may cancel this loader from inside its callback.
  if (auto l = listener()) l->onResponse(status, headers, *this);
}

void BpUrlLoader::deliverSent(int64_t sent, int64_t allSent, int64_t total) {
  if (isCancelled()) return;
  if (auto l = listener()) l->onSent(sent, allSent, total, *this);
}

void BpUrlLoader::deliverReceive(std::span<const uint8_t> data) {
  if (isCancelled()) return;
  if (auto l = listener()) l->onReceive(data, *this);
}

void BpUrlLoader::deliverComplete(int32_t errCode) {
  if (isCancelled()) return;
  auto self = weak_from_this().lock();  // the listener may let go of this loader
  std::shared_ptr<rt::HttpConnection> c;
  std::shared_ptr<IBpUrlLoaderListenner> l;
  {
    // Emptied before the call, so the listener hears of the end once and the ring between it and
    // this loader is broken. The local c keeps the connection alive through the listener's call.
    std::lock_guard lock(mLock);
    c = std::exchange(mConnection, nullptr);
    l = std::exchange(mListener, nullptr);
  }
  if (l) l->onComplete(errCode, *this);
}

}  // namespace tw
