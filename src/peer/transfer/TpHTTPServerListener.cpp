#include "peer/transfer/TpHTTPServerListener.h"

#include <algorithm>
#include <cctype>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpResponse.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpStopCode.h"
#include "peer/transfer/ITpCommandWatcherListener.h"
#include "peer/transfer/ITpTransferWatcherListener.h"
#include "peer/transfer/TpHTTPMessage.h"
#include "peer/transfer/TpHTTPSession.h"
#include "peer/transfer/TpReceivePath.h"

namespace tw {

namespace {

constexpr const char* kNeedCookies = "need cookies";
// Without an engine behind the listener, every upload is one it has no task for.
constexpr int32_t TpStopCodeNoTaskFallback = TpStopCodeNoTask;

std::mutex& processMutex() {
  static std::mutex mutex;
  return mutex;
}
// Returned by reference so that start can fill it and stop can empty it; callers hold processMutex
// while they use it.
std::shared_ptr<TpHTTPServerListener>& processListener() {
  static std::shared_ptr<TpHTTPServerListener> listener;
  return listener;
}

}  // namespace

std::shared_ptr<TpHTTPServerListener> TpHTTPServerListener::startHTTPListen() {
  std::lock_guard lock(processMutex());
  auto& listener = processListener();
  if (!listener) {
    // The file store is left unset here, and serveFile then falls back to the application's
    // TpFileManager.
    Config config;
    config.listedPeers = [] { return TpSpider::defaultSpider()->getDeviceList(); };
    listener = create(std::move(config));
    HTTPServer::server()->setDelegate(listener);
  }
  return listener;
}

std::shared_ptr<TpHTTPServerListener> TpHTTPServerListener::HTTPListener() {
  std::lock_guard lock(processMutex());
  return processListener();
}

void TpHTTPServerListener::stopHTTPListen() {
  std::lock_guard lock(processMutex());
  // Drops only the reference held here. The next startHTTPListen makes a new listener, with no
  // watchers and no sessions, and sets it as the server's delegate.
  processListener().reset();
}

std::shared_ptr<TpHTTPServerListener> TpHTTPServerListener::create(Config config) {
  return std::make_shared<TpHTTPServerListener>(std::move(config));
}

TpHTTPServerListener::TpHTTPServerListener(Config config) : mConfig(std::move(config)) {}

void TpHTTPServerListener::setCommandWatcher(std::weak_ptr<ITpCommandWatcherListener> watcher) {
  std::lock_guard lock(mWatcherMutex);
  commandWatcher = std::move(watcher);
}

void TpHTTPServerListener::setTransferWatcher(std::weak_ptr<ITpTransferWatcherListener> watcher) {
  std::lock_guard lock(mWatcherMutex);
  transferWatcher = std::move(watcher);
}

std::optional<TpFieldTable> TpHTTPServerListener::getCookieFromReqeust(const HttpRequest& request) {
  const auto& info = request.requestInfo();
  // All headers are searched for "Cookie" before any is tried as "cookie". The match is exact, so
  // "COOKIE" is not found.
  for (const char* wanted : {"Cookie", "cookie"}) {
    for (const auto& [name, value] : info.headers) {
      if (name == wanted) return HTTPTools::cookieWithString(value);
    }
  }
  return std::nullopt;
}

std::shared_ptr<TpPeer> TpHTTPServerListener::getDeviceFromRequest(const HttpRequest& request) {
  auto fields = getCookieFromReqeust(request);
  if (!fields) return nullptr;
  // A cookie carries no picture; one that claims to must not write an avatar.
  fields->erase("icon");
  auto peer = TpPeer::initWithFields(*fields);
  // The peer id is the first part of each upload's transfer id, so a sender without one is
  // refused.
  if (!peer || !peer->getPeerId() || peer->getPeerId()->empty()) return nullptr;
  peer->setDeviceType(TpDevice::TpDeviceTypeWifi);
  return peer;
}

size_t TpHTTPServerListener::sessionCount() const {
  std::lock_guard lock(mSessionMutex);
  return listenerDic.size();
}

std::shared_ptr<TpHTTPSession> TpHTTPServerListener::findSession(Key key) const {
  std::lock_guard lock(mSessionMutex);
  auto it = listenerDic.find(key);
  return it == listenerDic.end() ? nullptr : it->second;
}

// Finding and erasing under one lock lets only one caller get the session, and with it the right
// to answer.
std::shared_ptr<TpHTTPSession> TpHTTPServerListener::takeSession(Key key) {
  std::lock_guard lock(mSessionMutex);
  auto it = listenerDic.find(key);
  if (it == listenerDic.end()) return nullptr;
  auto session = std::move(it->second);
  listenerDic.erase(it);
  return session;
}

bool TpHTTPServerListener::stopSession(const std::shared_ptr<TpHTTPSession>& session,
                                       int32_t code) {
  {
    std::lock_guard lock(mSessionMutex);
    auto it = listenerDic.find(session->mRequest->connection().get());
    // One connection can carry several requests in turn, so the key alone is not enough: a later
    // session under the same key must not be stopped in place of this one.
    if (it == listenerDic.end() || it->second != session) return false;
    listenerDic.erase(it);
  }
  std::shared_ptr<ITpTransferWatcherListener> watcher;
  {
    std::lock_guard lock(mWatcherMutex);
    watcher = transferWatcher.lock();
  }
  // Told after the session has left the map and before the peer gets its answer.
  if (watcher) watcher->onFileAborted(session->opener());
  HttpResponse answer(session->mRequest);
  answer.setStatusCodeWithMessage(400, "Bad Request");
  // The peer reads the reason from the body: code 7 is sent as "7".
  answer.setBody(std::to_string(code));
  answer.response();
  return true;
}

void TpHTTPServerListener::onReceiveRequest(const std::shared_ptr<HttpRequest>& request) {
  std::string method = request->HTTPMethod();
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (method != "POST" && method != "GET") return;
  const std::string url = request->requestURL();
  auto peer = getDeviceFromRequest(*request);
  if (!peer) {
    request->response(404, kNeedCookies);
    return;
  }
  if (method == "GET") {
    serveFile(request, *peer);
    return;
  }
  const bool isCommand = url == HttpRequestLoop::kCommandUri;
  // Peer id "p1" and "/a.jpg" give the transfer id "p1/a.jpg", by which cancelTransder finds the
  // upload. A command gets an empty id and so cannot be cancelled that way.
  auto session = std::make_shared<TpHTTPSession>(mNextId.fetch_add(1), request, peer, url,
                                                 isCommand ? "" : *peer->getPeerId() + url);
  // The address serves only as a map key and is never followed. There is thus at most one session
  // per connection.
  const Key key = request->connection().get();
  std::shared_ptr<TpHTTPSession> replaced;
  {
    std::lock_guard lock(mSessionMutex);
    // Stored before the watcher is asked, so that a cancel arriving during onFileRequest already
    // finds the upload.
    auto& slot = listenerDic[key];
    replaced = std::move(slot);
    slot = session;
  }
  std::shared_ptr<ITpTransferWatcherListener> watcher;
  {
    std::lock_guard lock(mWatcherMutex);
    watcher = transferWatcher.lock();
  }
  // A session still under this key never reached its end, so its watcher learns that nothing more
  // will come.
  if (replaced && watcher) watcher->onFileAborted(replaced->opener());
  if (isCommand) return;  // the body follows

  int32_t code = TpStopCodeNoTaskFallback;
  if (watcher) {
    std::lock_guard lock(mFileRequestMutex);
    code =
        watcher->onFileRequest(url, peer, session->opener(), HttpRequest::remoteAddress(*request));
  }
  // A refused upload is answered at its head. Data that still arrives finds no session and is
  // dropped.
  if (code != 0) stopSession(session, code);
}

void TpHTTPServerListener::serveFile(const std::shared_ptr<HttpRequest>& request,
                                     const TpPeer& peer) {
  // The peer id of a cookie is anyone's to copy: the file goes to the listed peer's own
  // address only.
  const std::string from = HttpRequest::remoteAddress(*request);
  // Id and address must match in the same entry; one without an address matches nobody. With no
  // peer source set, no file is served.
  bool listed = false;
  if (mConfig.listedPeers && !from.empty()) {
    for (const auto& listedPeer : mConfig.listedPeers()) {
      if (listedPeer && listedPeer->getPeerId() == peer.getPeerId() &&
          listedPeer->getIp() == from) {
        listed = true;
        break;
      }
    }
  }
  std::optional<std::string> path;
  if (listed) {
    auto files = mConfig.files ? mConfig.files : TpFileManager::manager();
    path = TpReceivePath::join(*files, TpReceivePath::nameOfPath(request->requestURL()));
  }
  // An unlisted peer leaves the path empty and gets the same 404 as a missing file.
  if (!path || !TpFileManager::isFileExist(*path)) {
    request->response(404, "Not Found");
    return;
  }
  HttpResponse answer(request);
  answer.setStatusCodeWithMessage(200, "OK");
  answer.responseFile(*path);
}

void TpHTTPServerListener::onReceiveRequestPostData(const std::shared_ptr<HttpRequest>& request,
                                                    const char* data, size_t length) {
  if (length == 0) return;
  auto session = findSession(request->connection().get());
  if (!session) {
    // Without a sender the head was answered already; this only repeats it where it can.
    if (!getDeviceFromRequest(*request)) request->response(404, kNeedCookies);
    return;
  }
  if (session->mURL == HttpRequestLoop::kCommandUri) {
    session->mData.append(data, length);  // the server bounds a command's length
    return;
  }
  std::shared_ptr<ITpTransferWatcherListener> watcher;
  {
    std::lock_guard lock(mWatcherMutex);
    watcher = transferWatcher.lock();
  }
  // The watcher sees each piece as it arrives, as a view into the caller's buffer; nothing of an
  // upload is gathered here.
  const int32_t code = watcher ? watcher->onFileData(std::string_view(data, length), session->mURL,
                                                     session->mDevice, session->opener())
                               : TpStopCodeNoTaskFallback;
  if (code != 0) stopSession(session, code);
}

void TpHTTPServerListener::onReceivePostRequestFinished(
    const std::shared_ptr<HttpRequest>& request) {
  // A request with a session had its cookie read when its head came: the same head.
  auto session = takeSession(request->connection().get());
  if (!session) {
    if (!getDeviceFromRequest(*request)) request->response(404, kNeedCookies);
    return;  // else answered already, by a stop
  }
  if (session->mURL == HttpRequestLoop::kCommandUri) {
    auto message = std::make_shared<TpHTTPMessage>(request);
    message->setMDevice(session->mDevice);
    std::shared_ptr<ITpCommandWatcherListener> watcher;
    {
      std::lock_guard lock(mWatcherMutex);
      watcher = commandWatcher.lock();
    }
    if (watcher) watcher->onRequestCommand(session->mData, request->allHTTPHeaderFields(), message);
    // A command nobody answered (of no known type) still gets an answer before the worker
    // moves on.
    if (!message->isAnswered()) message->responseToConntectionWithCode(400, std::nullopt);
    return;
  }
  std::shared_ptr<ITpTransferWatcherListener> watcher;
  {
    std::lock_guard lock(mWatcherMutex);
    watcher = transferWatcher.lock();
  }
  const int32_t code =
      watcher ? watcher->onFileComplete(session->mURL, session->mDevice, session->opener())
              : TpStopCodeNoTaskFallback;
  HttpResponse answer(request);
  if (code != 0) {
    answer.setStatusCodeWithMessage(400, "Bad Request");
    answer.setBody(std::to_string(code));
  } else {
    answer.setStatusCodeWithMessage(200, "OK");
  }
  // A sender of many files sends the next on the same connection, without a new connect.
  answer.setKeepAlive(true);
  answer.response();
}

void TpHTTPServerListener::cancelTransder(const std::string& path,
                                          const std::shared_ptr<TpDevice>& device, int32_t code) {
  if (!device) return;
  auto peerId = device->getPeerId();
  if (!peerId) return;
  // Returns a shared pointer, so the session outlives the lock. The lock must end here because
  // stopSession takes the same mutex again.
  auto find = [&](const std::string& transferId) -> std::shared_ptr<TpHTTPSession> {
    std::lock_guard lock(mSessionMutex);
    for (const auto& [key, session] : listenerDic) {
      // Commands have an empty id and are passed over.
      if (!session->mTransferID.empty() && session->mTransferID == transferId) return session;
    }
    return nullptr;
  };
  auto session = find(*peerId + path);
  if (!session) {
    // A file received under a free name ("a(1).jpg") is uploaded under its announced one.
    std::shared_ptr<ITpTransferWatcherListener> watcher;
    {
      std::lock_guard lock(mWatcherMutex);
      watcher = transferWatcher.lock();
    }
    if (watcher) {
      if (auto uploadPath = watcher->uploadPathOfLocalName(path, device)) {
        // For a local "/a(1).jpg" whose upload path is "/a.jpg", the second search looks for
        // "p1/a.jpg".
        session = find(*peerId + *uploadPath);
      }
    }
  }
  // The upload may have ended since the search; stopSession checks the map again and then does
  // nothing.
  if (session) stopSession(session, code);
}

}  // namespace tw
