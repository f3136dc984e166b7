// The receiving side of the peer HTTP protocol: identifies the sender of each request by its
// cookie, collects commands, passes uploads to the transfer watcher, serves GETs of the
// category folders, and answers a running upload with a stop code when this device stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer/http/HTTPServerDelegate.h"
#include "peer/model/TpPeer.h"
#include "peer/task/ITpReceiveCanceller.h"

namespace tw {

class HttpRequest;
class HttpServerConnection;
class ITpCommandWatcherListener;
class ITpTransferWatcherListener;
class TpFileManager;
class TpHTTPSession;
class TpPeer;

class TpHTTPServerListener : public HTTPServerDelegate,
                             public ITpReceiveCanceller,
                             public std::enable_shared_from_this<TpHTTPServerListener> {
 public:
  struct Config {
    std::shared_ptr<const TpFileManager> files;  // the application's store
    // The peers the registry lists now (TpSpider's list); GETs are served to these only.
    std::function<std::vector<std::shared_ptr<TpPeer>>()> listedPeers;
  };

  // The process's listener on HTTPServer::server(), made once.
  static std::shared_ptr<TpHTTPServerListener> startHTTPListen();
  static std::shared_ptr<TpHTTPServerListener> HTTPListener();
  static void stopHTTPListen();
  // A listener of its own; the caller makes it the delegate of its server.
  static std::shared_ptr<TpHTTPServerListener> create(Config config);
  explicit TpHTTPServerListener(Config config);

  // Held weakly.
  void setCommandWatcher(std::weak_ptr<ITpCommandWatcherListener> watcher);
  void setTransferWatcher(std::weak_ptr<ITpTransferWatcherListener> watcher);

  void onReceiveRequest(const std::shared_ptr<HttpRequest>& request) override;
  void onReceiveRequestPostData(const std::shared_ptr<HttpRequest>& request, const char* data,
                                size_t length) override;
  void onReceivePostRequestFinished(const std::shared_ptr<HttpRequest>& request) override;

  // Answers that device's running upload of the path with 400 and the code as its body, from
  // any thread; nothing when no such upload is open.
  void cancelTransder(const std::string& path, const std::shared_ptr<TpDevice>& device,
                      int32_t code) override;

  // The "Cookie" header (else "cookie") split into its fields; nullopt without one.
  static std::optional<TpFieldTable> getCookieFromReqeust(const HttpRequest& request);
  // A Wi-Fi peer made from those fields, or nullptr when they name no peer id.
  static std::shared_ptr<TpPeer> getDeviceFromRequest(const HttpRequest& request);
  size_t sessionCount() const;

 private:
  using Key = const HttpServerConnection*;

  std::shared_ptr<TpHTTPSession> findSession(Key key) const;
  std::shared_ptr<TpHTTPSession> takeSession(Key key);
  // Answers the upload with its stop code and forgets it; false when it was already gone.
  bool stopSession(const std::shared_ptr<TpHTTPSession>& session, int32_t code);
  void serveFile(const std::shared_ptr<HttpRequest>& request, const TpPeer& peer);

  const Config mConfig;
  std::weak_ptr<ITpCommandWatcherListener> commandWatcher;
  std::weak_ptr<ITpTransferWatcherListener> transferWatcher;

  mutable std::mutex mSessionMutex;
  std::map<Key, std::shared_ptr<TpHTTPSession>> listenerDic;
  std::mutex mFileRequestMutex;  // one file request at a time across all workers
  std::mutex mWatcherMutex;
  std::atomic<uint64_t> mNextId{1};
};

}  // namespace tw
