#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peer/http/TpURLLoaderDelegate.h"
#include "rt/HttpConnection.h"
#include "rt/RunLoop.h"

namespace tw {

class TpDevice;

// The one HTTP request of the peer engine: a command to a peer, a file upload to it or the
// download of a shared file. It runs on the calling thread's run loop, which must keep running
// until the end; every event comes on that thread and none after cancel().
class TpURLLoader {
 public:
  using Table = std::vector<std::pair<std::string, std::string>>;  // in the order first set

  TpURLLoader();   // init: a GET with empty tables
  ~TpURLLoader();  // cancels
  TpURLLoader(const TpURLLoader&) = delete;
  TpURLLoader& operator=(const TpURLLoader&) = delete;

  // An address built here around a file name: "%" and "#" in its path are the name's own.
  void setUrl(std::string url) {
    mUrl = std::move(url);
    mUrlIsAddress = false;
  }
  // An address made elsewhere (a share address a peer sent): its escapes and fragment keep
  // their meaning, so an address that is already escaped is not escaped twice.
  void setAddress(std::string url) {
    mUrl = std::move(url);
    mUrlIsAddress = true;
  }
  const std::string& url() const { return mUrl; }
  // A header field of the request; a later value of the same name replaces the earlier one.
  void addArgWithKey(const std::string& key, const std::string& value);
  // A pair of the "Cookie" header; a later value of the same name replaces the earlier one.
  void addCookieWithKey(const std::string& key, const std::string& value);
  void setExistTime(std::string time) { mLastModifiedTime = std::move(time); }
  void setInThread(bool inThread) { this->inThread = inThread; }

  void setHttpMethodGet();
  void setHttpMethodPostWithData(std::string data);
  // The stream is sent as the body with a Content-Length of `size`, never chunked.
  void setHttpMethodPostWithInputStream(std::shared_ptr<rt::HttpConnection::BodySource> stream,
                                        int64_t size);

  void setMDelegate(std::weak_ptr<TpURLLoaderDelegate> delegate) {
    mDelegate = std::move(delegate);
  }
  std::shared_ptr<TpURLLoaderDelegate> delegate() const { return mDelegate.lock(); }

  // Starts the request, once. Only http addresses are fetched; another scheme ends at once
  // with a failure code (still on the run loop, never inside run()).
  void run();
  // Like run(), but the request goes out the moment `previous` ends, with no hop through this
  // thread, if `go` (called then on the transfer thread) says so; otherwise no event of it
  // comes. False when it cannot wait: `previous` is not running, or this request cannot be
  // made; then nothing has started and run() may still be called.
  bool runAfter(const TpURLLoader& previous,
                std::function<bool(const rt::HttpConnection::Outcome&)> go);
  // Stops the request and clears the delegate; no event follows.
  void cancel();
  // Cancels `loader` and lets it go only once the run loop is back, since the caller is often
  // inside one of its events. Leaves `loader` empty.
  template <class Owner>
  static void cancelAndRelease(Owner& loader) {
    if (!loader) return;
    loader->cancel();
    std::shared_ptr<TpURLLoader> later(std::move(loader));
    if (auto loop = rt::RunLoop::currentShared()) loop->post([later] {});
  }
  bool isRunning() const { return mConnection != nullptr; }

  // The address as it goes out: characters that may not stand in a URL become percent escapes
  // of their UTF-8 bytes, and, unless `isAddress`, "%" and "#" after the host are escaped too
  // (also after a "?", which a file name may hold), so such a name arrives as it was written.
  static std::string escapeUrl(const std::string& url, bool isAddress = false);
  // "http://<ip>:<port>" + path for a peer whose address and port passed the discovery checks
  // (a dotted IPv4 address, a decimal port); nullopt otherwise, so nothing is fetched from an
  // address a peer made up.
  static std::optional<std::string> urlForPeer(const TpDevice& device, std::string_view path);
  // The "Cookie" header text: name=value pairs joined by "; ".
  static std::string cookieHeader(const Table& cookies);
  // The request as run() builds it (for tests and diagnostics).
  rt::HttpConnection::Request buildRequest() const;

  const Table& cookies() const { return mCookies; }
  const Table& args() const { return mArgus; }

 private:
  class Listener;
  friend class Listener;

  std::weak_ptr<TpURLLoaderDelegate> mDelegate;
  std::shared_ptr<rt::HttpConnection> mConnection;
  std::string mReceivedData;
  std::string mUrl;
  bool mUrlIsAddress = false;  // set by setAddress
  Table mCookies;
  std::string mLastModifiedTime;
  Table mArgus;
  bool mIsGet = true;
  std::shared_ptr<rt::HttpConnection::BodySource> mInputStream;
  std::string mPostData;
  int64_t mFileSize = 0;
  bool inThread = false;

  bool ran_ = false;
  int printedTenth_ = -1;
  std::shared_ptr<Listener> listener_;
};

}  // namespace tw
