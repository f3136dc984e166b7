/*
 * Runs both directions of peer traffic. Outgoing requests become actions that stay in mActionDic
 * under their token until they finish or are cancelled. An incoming command is parsed on the
 * caller's thread; a send request is wrapped in an acception, posted to the main loop for the
 * listener to decide, and its worker waits for the answer. Accepting turns the announced items
 * into files of the sender's task, and later uploads are matched to those files, with one OpenFile
 * for each upload in progress, keyed by its opener.
 */
#include "peer/action/TpActionExecutor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "peer/action/ITpConnection.h"
#include "peer/action/ITpRequestActionListener.h"
#include "peer/action/ITpResponseActionListener.h"
#include "peer/action/TpAction.h"
#include "peer/action/TpActionAcception.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpDevice.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpPeerInfo.h"
#include "peer/model/TpSpider.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpStopCode.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "peer/transfer/TpHTTPDownloader.h"
#include "peer/transfer/TpHTTPFileSender.h"
#include "peer/transfer/TpHTTPServerListener.h"
#include "peer/transfer/TpReceiveFile.h"
#include "peer/transfer/TpReceivePath.h"
#include "peer/xml/TpActionParserResult.h"
#include "peer/xml/TpSendFileGroup.h"
#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "rt/ParallelFor.h"
#include "rt/RunLoop.h"

namespace tw {

// The file one upload request is writing, owned by that request alone.
struct TpActionExecutor::OpenFile {
  // Held through each write, completion or abort, so an abort from another thread cannot discard
  // the handle in the middle of a write.
  std::mutex mutex;
  std::unique_ptr<TpReceiveFile> handle;
  std::shared_ptr<TpFile> file;
  std::shared_ptr<TpTaskInfo> task;
};

namespace {

std::shared_ptr<TpTaskManager> defaultTasks() {
  // The process's manager lives for the process; this pointer does not own it.
  return std::shared_ptr<TpTaskManager>(std::shared_ptr<void>(), &TpTaskManager::defaultManager());
}

// The map compares names by exact case, so both spellings are tried; nullptr when neither is
// there. The pointer leads into `header` and is good only as long as that map is.
const std::string* headerValue(const std::map<std::string, std::string>& header) {
  for (const char* name : {"Cookie", "cookie"}) {
    auto it = header.find(name);
    if (it != header.end()) return &it->second;
  }
  return nullptr;
}

// Tells the tasks of the peers that Wi-Fi discovery drops.
class DepartureWatcher : public QvSsdpListener {
 public:
  explicit DepartureWatcher(TpTaskManager& tasks) : tasks_(tasks) {}
  void onPeerRemoved(const std::string& peerId) override { tasks_.peerLeft(peerId); }

 private:
  TpTaskManager& tasks_;
};

}  // namespace

std::shared_ptr<TpActionExecutor> TpActionExecutor::defaultExecutor() {
  // Never destroyed: requests may still be in flight when the process ends, and the HTTP
  // client they run on goes away with the other statics.
  static const auto* const executor = new std::shared_ptr<TpActionExecutor>([] {
    Config config;
    config.listedPeers = [] { return TpSpider::defaultSpider()->getDeviceList(); };
    auto made = create(std::move(config));
    // Attached only after create(), because both attach calls use weak_from_this(), which is empty
    // until a shared_ptr owns the executor.
    made->attachHTTPListener(TpHTTPServerListener::startHTTPListen());
    made->attachRegistry(TpSpider::defaultSpider());
    // Lives as the process's engine does.
    static const auto* const departures =
        new std::shared_ptr<DepartureWatcher>(std::make_shared<DepartureWatcher>(*made->mTasks));
    QvSsdpInterface::instance()->svr().addListener(*departures);
    return made;
  }());
  return *executor;
}

// Construction takes two steps because the file sender's callback needs a weak pointer to an
// executor that already has an owner. It is weak so that the sender, kept by the transports, does
// not keep the executor alive in turn.
std::shared_ptr<TpActionExecutor> TpActionExecutor::create(Config config) {
  auto executor = std::make_shared<TpActionExecutor>(std::move(config));
  std::weak_ptr<TpActionExecutor> weak = executor;
  executor->mTransports->setFileSender(
      TpDevice::TpDeviceTypeWifi, std::make_shared<TpHTTPFileSender>([weak] {
        auto self = weak.lock();
        return self ? std::shared_ptr<TpDevice>(self->myDevice()) : nullptr;
      }));
  return executor;
}

// What the config leaves null falls back to the process-wide object, except the downloader: that
// stays null until acceptFileGroup() takes the first share.
TpActionExecutor::TpActionExecutor(Config config)
    : mConfig(config),
      mTasks(config.tasks ? config.tasks : defaultTasks()),
      mFiles(config.files ? config.files : TpFileManager::manager()),
      mMainLoop(config.mainLoop ? config.mainLoop : rt::RunLoop::main()),
      mTransports(config.transports ? config.transports : TpTransports::shared()),
      mDownloader(config.downloader),
      mCenter(config.center ? config.center : &rt::NotificationCenter::defaultCenter()) {}

TpActionExecutor::~TpActionExecutor() {
  // Requests still open get their 400 now; a prompt answered afterwards finds its acception
  // already claimed and does nothing.
  releaseWaitingRequests();
  for (auto& [id, action] : mActionDic) action->cancelAction();
  // The map is emptied under its own lock and the files are discarded after it is released, so the
  // map lock and a file's lock are not held together.
  std::map<std::string, std::shared_ptr<OpenFile>> open;
  {
    std::lock_guard lock(mFileHandleMutex);
    open.swap(mFileHandleDic);
  }
  for (auto& [opener, file] : open) {
    std::lock_guard lock(file->mutex);
    if (file->handle) file->handle->discard();
  }
}

void TpActionExecutor::attachHTTPListener(const std::shared_ptr<TpHTTPServerListener>& listener) {
  if (!listener) return;
  // The listener is given weak pointers and is itself kept weakly here, so neither side prolongs
  // the other's life.
  listener->setCommandWatcher(weak_from_this());
  listener->setTransferWatcher(weak_from_this());
  mTransports->setReceiveCanceller(listener);
  std::lock_guard lock(mListenerMutex);
  httpServerListener = listener;
}

namespace {

// Hands the outcome of a registry's card request back to the registry.
class RegistryObserver : public ITpResponseActionListener {
 public:
  explicit RegistryObserver(std::weak_ptr<TpSpider> spider) : spider_(std::move(spider)) {}
  void onGetDeviceInfoAction(int32_t code, const std::shared_ptr<TpDevice>& device,
                             const std::any& userData) override {
    if (auto spider = spider_.lock()) spider->onGetDeviceInfoAction(code, device, userData);
  }

 private:
  const std::weak_ptr<TpSpider> spider_;
};

}  // namespace

void TpActionExecutor::attachRegistry(const std::shared_ptr<TpSpider>& spider) {
  if (!spider) return;
  // An action holds its observer weakly, so something else must own this one until the reply
  // comes: the executor's member and the requester callback do. The observer in turn refers to the
  // registry weakly, which avoids a cycle through that callback.
  auto observer = std::make_shared<RegistryObserver>(spider);
  std::weak_ptr<TpActionExecutor> weak = weak_from_this();
  mMainLoop->post([weak, observer] {
    if (auto self = weak.lock()) self->mRegistryObserver = observer;
  });
  // The registry may ask from any thread; actions start on the main thread.
  spider->setDeviceInfoRequester([weak, observer](const std::shared_ptr<TpPeer>& peer) {
    auto self = weak.lock();
    if (!self || !peer) return;
    self->mMainLoop->post([weak, observer, peer] {
      if (auto executor = weak.lock()) {
        // The peer id travels as the user data, a std::string that is empty for a peer without an
        // id, and comes back to the registry with the outcome.
        executor->getDeviceInfoForDevice(peer, peer->mPeerId.value_or(""), observer);
      }
    });
  });
}

// ---- Outgoing side ----

std::optional<TpToken> TpActionExecutor::startAction(
    int32_t type, const std::shared_ptr<TpDevice>& device, std::any userData,
    std::weak_ptr<ITpResponseActionListener> observer, const std::function<void(TpAction&)>& fill) {
  // Everything is set before doAction(), since the exchange may end inside that call. In that case
  // onFinishAction() finds no entry to remove, and adding the action afterwards would leave it in
  // the map with no later event to take it out. No token after doAction() means that nothing was
  // started.
  auto action = TpAction::createActionWithType(type);
  if (!action) return std::nullopt;
  action->setMDelegate(std::move(observer));
  action->setMActionDelegate(weak_from_this());
  action->setMDevice(device);
  action->setMUserData(std::move(userData));
  if (fill) fill(*action);
  action->doAction();
  if (!action->mToken()) return std::nullopt;
  TpToken token = *action->mToken();
  // An exchange that could not even start has ended already.
  if (!action->isFinished()) mActionDic[token.mTransId] = action;
  return token;
}

// The size and the type are read from the opened descriptor, so they belong to the very file that
// proved readable. An empty file gives 0, which is sendable and differs from nullopt.
std::optional<uint64_t> TpActionExecutor::sendableFileSize(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Without blocking: opening a pipe for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A directory can be opened for reading too; this test turns it away along with pipes and
  // devices.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<TpToken> TpActionExecutor::sendFileWithLocalPath(
    const std::vector<std::string>& localPaths, const std::vector<std::string>& remoteNames,
    const std::shared_ptr<TpDevice>& device, std::any userData,
    std::weak_ptr<ITpResponseActionListener> observer, std::vector<std::string>* refused) {
  // The two lists are paired by index, so lists of different length cannot be matched up and
  // nothing is sent.
  if (localPaths.empty() || !device || localPaths.size() != remoteNames.size()) {
    return std::nullopt;
  }
  // The peer is asked only about files this device can send: a name it is asked about and
  // never gets would be waited for until the receiver gives up on it.
  std::vector<std::string> paths, names;
  std::vector<uint64_t> sizes;
  paths.reserve(localPaths.size());
  names.reserve(localPaths.size());
  sizes.reserve(localPaths.size());
  // Each check opens its file, which is mostly the system's time: a large batch has them made
  // on a few threads at once.
  std::vector<std::optional<uint64_t>> found(localPaths.size());
  // Each index writes its own slot of a vector that is already full size, so the threads need no
  // lock and the results keep the order of the input.
  rt::ParallelFor::run(localPaths.size(), 128, 4, [&localPaths, &found](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) found[i] = sendableFileSize(localPaths[i]);
  });
  // The three lists stay parallel while refused files drop out: for a, b, c with b unreadable,
  // paths, names and sizes each hold the entries of a and c, and `refused` receives b.
  for (size_t i = 0; i < localPaths.size(); ++i) {
    const auto& size = found[i];
    if (!size) {
      rt::logf("not sent, not a regular file that can be read: %s", localPaths[i].c_str());
      if (refused) refused->push_back(localPaths[i]);
      continue;
    }
    paths.push_back(localPaths[i]);
    names.push_back(remoteNames[i]);
    sizes.push_back(*size);
  }
  if (paths.empty()) return std::nullopt;
  // The announcement takes the sizes found here: looking each file up again a moment later
  // would cost a walk of its whole path for the same answer.
  return startAction(TpActionTypeSendFiles, device, std::move(userData), std::move(observer),
                     [&](TpAction& action) {
                       // Moving out of the captured lists is sound because startAction() runs this
                       // once, before it returns.
                       action.setMFileLocalPaths(std::move(paths));
                       action.setMFilePaths(std::move(names));
                       action.setMFileSizes(std::move(sizes));
                     });
}

std::optional<TpToken> TpActionExecutor::shareFile(
    const std::vector<TpActionParser::ShareItem>& items, const std::shared_ptr<TpDevice>& device,
    std::any userData, std::weak_ptr<ITpResponseActionListener> observer) {
  if (!device || items.empty()) return std::nullopt;
  return startAction(TpActionTypeShare, device, std::move(userData), std::move(observer),
                     [&](TpAction& action) { action.setMShareFileList(items); });
}

std::optional<TpToken> TpActionExecutor::getDeviceInfoForDevice(
    const std::shared_ptr<TpDevice>& device, std::any userData,
    std::weak_ptr<ITpResponseActionListener> observer) {
  if (!device) return std::nullopt;
  return startAction(TpActionTypeDeviceInfo, device, std::move(userData), std::move(observer), {});
}

std::optional<TpToken> TpActionExecutor::onSendFileShakeHandSucess(
    const std::vector<std::string>& localPaths, const std::vector<std::string>& remoteNames,
    const std::shared_ptr<TpDevice>& device) {
  if (localPaths.empty() || !device || localPaths.size() != remoteNames.size()) {
    return std::nullopt;
  }
  // An upload action has no observer and is not entered in mActionDic: cancelWithToken() and
  // cancelAll() do not reach it and actionCount() leaves it out.
  auto action = TpAction::createActionWithType(TpActionTypeUpload);
  action->setMActionDelegate(weak_from_this());
  action->setMDevice(device);
  action->setMFileLocalPaths(localPaths);
  action->setMFilePaths(remoteNames);
  action->doAction();
  return action->mToken();
}

void TpActionExecutor::cancelWithToken(const TpToken& token) {
  auto it = mActionDic.find(token.mTransId);
  if (it == mActionDic.end()) return;
  // Taken out of the map before it is cancelled, so a call back into onFinishAction() finds no
  // entry, while the local pointer keeps the action alive until cancelAction() returns.
  auto action = std::move(it->second);
  mActionDic.erase(it);
  action->cancelAction();
}

void TpActionExecutor::cancelAll() {
  // The loop walks a local copy, so whatever cancelAction() sets off cannot change the map being
  // iterated.
  auto actions = std::move(mActionDic);
  mActionDic.clear();
  for (auto& [id, action] : actions) action->cancelAction();
}

size_t TpActionExecutor::actionCount() const { return mActionDic.size(); }

void TpActionExecutor::onFinishAction(TpAction& action) {
  if (!action.mToken()) return;
  auto it = mActionDic.find(action.mToken()->mTransId);
  // The object is compared as well as the id, so an action can remove its own entry only, not
  // another one filed under the same mTransId.
  if (it == mActionDic.end() || it->second.get() != &action) return;
  auto keep = std::move(it->second);  // released after the map is consistent again
  mActionDic.erase(it);
}

// A provider in the config takes precedence over the device that discovery reports.
std::shared_ptr<TpPeer> TpActionExecutor::myDevice() {
  if (mConfig.myDevice) return mConfig.myDevice();
  return QvSsdpInterface::instance()->getCurDevice();
}

// Only a success is cached; after a missing or too small file the next call looks on disk again.
// The file is read without the lock, so two first callers may both read it, and the later one's
// result stays.
std::optional<std::string> TpActionExecutor::myIconDataWithBase64() {
  {
    std::lock_guard lock(mIconMutex);
    if (mIconBase64) return mIconBase64;
  }
  auto own = myDevice();
  if (!own || !own->getPeerId()) return std::nullopt;
  auto path = mFiles->getAvatarPath(*own->getPeerId());
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file of exactly kMinIconBytes still counts as no icon; it takes at least one byte more.
  if (bytes.size() <= TpPeer::kMinIconBytes) return std::nullopt;
  std::lock_guard lock(mIconMutex);
  mIconBase64 = HTTPTools::base64StringFromData(std::string_view(bytes));
  return mIconBase64;
}

// Says yes only when the registry lists this id at exactly the address the card came from. Without
// an address or a registry the answer is no, and this device's own id is refused so that a peer's
// card cannot replace the own avatar.
bool TpActionExecutor::mayStoreAvatar(const std::string& peerId, const std::string& from) {
  if (from.empty() || !mConfig.listedPeers) return false;
  auto own = myDevice();
  if (!own || !own->getPeerId() || *own->getPeerId() == peerId) return false;
  for (const auto& peer : mConfig.listedPeers()) {
    if (peer && peer->getPeerId() == peerId && peer->getIp() == from) return true;
  }
  return false;
}

// Unlike mayStoreAvatar(), this lets the unknown pass: a peer that is not listed, or is listed
// without an address, gives false. A peer listed at A gives true for a request from B and, with
// that one entry, false for a request from A.
bool TpActionExecutor::listedElsewhere(const std::string& peerId, const std::string& from) const {
  if (from.empty() || !mConfig.listedPeers) return false;
  for (const auto& peer : mConfig.listedPeers()) {
    if (peer && peer->getPeerId() == peerId && peer->getIp() && *peer->getIp() != from) {
      return true;
    }
  }
  return false;
}

// The lock ends before the icon is read again because myIconDataWithBase64() takes the same mutex.
void TpActionExecutor::refreshMyIcon() {
  {
    std::lock_guard lock(mIconMutex);
    mIconBase64.reset();
  }
  myIconDataWithBase64();
}

// ---- Incoming commands ----

void TpActionExecutor::setRequestActionListener(std::weak_ptr<ITpRequestActionListener> listener) {
  std::lock_guard lock(mListenerMutex);
  requestListener = std::move(listener);
}

void TpActionExecutor::onRequestCommand(const std::string& data,
                                        const std::map<std::string, std::string>& header,
                                        const std::shared_ptr<ITpConnection>& connection) {
  // Answers on the connection from the calling thread, except for a send request that passes all
  // the checks: its acception then owns the answer, and a worker thread blocks here until it is
  // given.
  if (!connection) return;
  const std::string* cookie = headerValue(header);
  std::shared_ptr<TpPeer> sender =
      cookie ? TpPeerInfo::createPeerFromCookies(*cookie) : std::shared_ptr<TpPeer>();
  const std::string from = connection->senderAddress();
  // The cookie's ip is the sender's say only: it is reached at the address it connected from,
  // which is where its task sends what this device sends it later.
  if (sender && !from.empty()) sender->mIp = from;
  // Decided after the address was filled in: a sender whose connection has an address counts as
  // Wi-Fi, and one left without any ip as Bluetooth.
  if (sender) {
    sender->setDeviceType(sender->getIp() ? TpDevice::TpDeviceTypeWifi
                                          : TpDevice::TpDeviceTypeBluetooth);
  }
  // Parsing may store the avatar found in a card, so the parser is handed the check that ties the
  // claimed id to the address of this connection.
  TpActionParserResult command = TpActionParser::parseRequestXml(
      data, mFiles.get(),
      [this, &from](const std::string& id) { return mayStoreAvatar(id, from); });
  // A card request is answered even without a usable cookie. Other commands need a sender, because
  // accepted files are filed under that device.
  if (!sender && command.mType != TpActionParserResult::kTypeDeviceInfo) {
    connection->responseToConntectionWithCode(TpStopCodeBadCommand, std::nullopt);
    return;
  }
  if (command.mType == TpActionParserResult::kTypeDeviceInfo) {
    auto own = myDevice();
    if (!own) {
      connection->responseToConntectionWithCode(400, std::nullopt);
      return;
    }
    TpActionParser::OwnIcon icon{own->getPeerId().value_or(""), myIconDataWithBase64()};
    connection->responseToConntectionWithCode(
        200, TpActionParser::xmlStringFromDevice(*own, false, icon));
    // The caller has its reply by now; its card is announced on the main loop, where the observers
    // of the centre are called.
    auto card = command.mPeer;
    // The centre is the engine's: an executor gone by then takes its notification with it.
    std::weak_ptr<TpActionExecutor> weak = weak_from_this();
    mMainLoop->post([weak, card] {
      if (auto self = weak.lock()) self->mCenter->post(kGetDeviceInfoFinishedNotification, card);
    });
    return;
  }
  if (command.mType != TpActionParserResult::kTypeSendFile || !command.mGroup) {
    connection->responseToConntectionWithCode(400, std::nullopt);
    return;
  }
  // A peer id is anyone's to copy: a batch that names a listed peer from another address is
  // not that peer's, and the user is not asked to take it as theirs.
  if (sender && sender->getPeerId() && listedElsewhere(*sender->getPeerId(), from)) {
    rt::logf("send request refused: %s is listed at another address than %s",
             sender->getPeerId()->c_str(), from.c_str());
    connection->responseToConntectionWithCode(400, std::nullopt);
    return;
  }
  if (command.mGroup->mFileList.empty()) {
    // Nothing to take: the user is not asked about "0 files".
    rt::logLine("send request refused: it announces no file");
    connection->responseToConntectionWithCode(400, std::nullopt);
    return;
  }
  // Checked before the user is asked, and once more in acceptFileGroup().
  if (command.mGroup->mFileList.size() > kMaxBatchFiles) {
    rt::logf("send request of %zu files refused: more than %zu in one batch",
             command.mGroup->mFileList.size(), kMaxBatchFiles);
    connection->responseToConntectionWithCode(400, std::nullopt);
    return;
  }
  // The acception is complete before another thread can see it: group, device and executor are set
  // first, then it is listed and posted.
  auto acception = std::make_shared<TpActionAcception>(connection);
  acception->setFileGroup(command.mGroup);
  acception->setDevice(sender);
  acception->setExecutor(weak_from_this());
  {
    // Listed before it is posted, so releaseWaitingRequests() can refuse it even while the main
    // loop has not come to it.
    std::lock_guard lock(mWaitMutex);
    shouldLoop.push_back(acception);
  }
  std::weak_ptr<TpActionExecutor> weak = weak_from_this();
  // The main thread keeps the acception only until it has handed it to the listener.
  mMainLoop->post([weak, acception]() mutable {
    if (auto self = weak.lock()) {
      self->sendReceiveSendFileActionToUI(acception);
    } else {
      // Nobody is left to ask, and refusing at once spares the worker the full wait.
      acception->refuse();
    }
    acception.reset();
  });
  // Over the Bluetooth session this runs on the main thread itself, which must not block: the
  // answer is written later through the session.
  if (mMainLoop->isCurrent()) return;
  // Kept to recognise the list entry after the strong pointer is gone: owner_before() compares
  // ownership and works on expired pointers too.
  std::weak_ptr<TpActionAcception> mine = acception;
  acception->waitForAnswer(mConfig.answerWaitSeconds);
  // The worker lets go of its reference before it takes the lock, so a destructor that runs here
  // does so outside mWaitMutex.
  acception.reset();
  std::lock_guard lock(mWaitMutex);
  // Two weak pointers of which neither orders before the other share one owner, so this drops the
  // worker's own entry. Expired entries go as well, among them those of requests that returned
  // early on the main thread and had no worker to remove them.
  std::erase_if(shouldLoop, [&](const std::weak_ptr<TpActionAcception>& entry) {
    return entry.expired() || (!entry.owner_before(mine) && !mine.owner_before(entry));
  });
}

void TpActionExecutor::sendReceiveSendFileActionToUI(
    const std::shared_ptr<TpActionAcception>& acception) {
  std::vector<std::string> names;
  if (acception->fileGroup()) {
    for (const auto& item : acception->fileGroup()->mFileList) names.push_back(item->mFilePath);
  }
  std::shared_ptr<ITpRequestActionListener> listener;
  {
    // Only the pointer is fetched under the lock. The listener is called without it, so it may
    // answer at once or replace itself through setRequestActionListener().
    std::lock_guard lock(mListenerMutex);
    listener = requestListener.lock();
  }
  // Nobody to ask: the request is refused rather than left waiting.
  if (!listener) {
    acception->refuse();
    return;
  }
  listener->onReceiveSendFileAction(names, acception->device(), acception);
}

void TpActionExecutor::releaseWaitingRequests() {
  std::vector<std::weak_ptr<TpActionAcception>> waiting;
  {
    std::lock_guard lock(mWaitMutex);
    // The list is swapped out first because each refusal wakes a worker, which then wants
    // mWaitMutex to remove its entry. Requests already claimed are left alone: refuse() does
    // nothing for them.
    waiting.swap(shouldLoop);
  }
  for (auto& entry : waiting) {
    if (auto acception = entry.lock()) acception->refuse();
  }
}

size_t TpActionExecutor::waitingRequestCount() const {
  std::lock_guard lock(mWaitMutex);
  size_t count = 0;
  for (const auto& entry : shouldLoop) {
    // A request whose answer is being written still counts; it drops out once the state is
    // answered.
    if (auto acception = entry.lock(); acception && !acception->isAnswered()) ++count;
  }
  return count;
}

int32_t TpActionExecutor::acceptFileGroup(const TpSendFileGroup& group,
                                          const std::shared_ptr<TpDevice>& device,
                                          const std::string& from) {
  // Turns an accepted batch into files of the sender's task and returns the code for the peer. A
  // bad item is skipped without failing the batch: of three items with one unusable name, two are
  // taken and the result is 200; with all three unusable it is 400.
  if (!device || group.mFileList.size() > kMaxBatchFiles) return 400;
  // One group id and one date are made for the whole batch, so its files can be recognised as
  // belonging together.
  const std::string groupId = TpFile::createGroupIDWithDevice(*device);
  const auto date = TpFile::getCurrentZoneDate();
  std::vector<const TpShakeFile*> items;
  std::vector<std::string> wanted;
  for (const auto& item : group.mFileList) {
    if (!item) continue;
    auto path = TpReceivePath::join(*mFiles, item->mFilePath);
    if (!path) {
      rt::logLine("announced file refused: its name would leave its folder");
      continue;
    }
    // These pointers lead into `group`, which outlives this call. `items` and `wanted` grow
    // together, so one index serves both, and `locals` as well.
    items.push_back(item.get());
    wanted.push_back(std::move(*path));
  }
  // Never over what was received before, nor over a file still on its way.
  const auto locals = mTasks->freeLocalPaths(wanted);
  std::vector<std::shared_ptr<TpFile>> accepted;
  bool anyShare = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const TpShakeFile* item = items[i];
    const auto& local = locals[i];
    if (!local) {
      rt::logLine("announced file refused: no free name for it");
      continue;
    }
    // The announced name is stored beside the local path, since the local one may have been
    // changed to a free name while the peer's upload still asks for the announced one.
    auto file = TpFile::initWithLocalPath(*local, item->mFileSize, item->mFilePath);
    file->setMTaskType(TpTaskTypeReceive);
    // onFileRequest() looks files up by name and address together, so an upload from another host
    // does not find this one.
    file->setMSenderAddress(from);
    file->setMGroupID(groupId);
    file->setMDate(date);
    // An item of this type is fetched by this device from its address; the others wait for the
    // peer to upload them.
    if (item->mType == 2) {
      file->setMDownloadURL(item->mDownloadURL);
      file->setMTaskType(TpTaskTypeDownload);
      anyShare = true;
    }
    accepted.push_back(file);
  }
  if (accepted.empty() && !group.mFileList.empty()) return 400;
  // The files enter the task before a download starts, so the task already holds them when their
  // first progress or failure comes.
  mTasks->insertFileList(accepted, device);
  if (anyShare) {
    if (!mDownloader) mDownloader = TpHTTPDownloader::downloader();
    for (const auto& file : accepted) mDownloader->startDownload(file->mDownloadURL(), file);
  }
  return 200;
}

// ---- Incoming uploads ----

std::shared_ptr<TpActionExecutor::OpenFile> TpActionExecutor::findOpenFile(
    const std::string& opener) const {
  // The shared pointer keeps the record usable after the map lock is released, even if another
  // thread takes it out of the map meanwhile.
  std::lock_guard lock(mFileHandleMutex);
  auto it = mFileHandleDic.find(opener);
  return it == mFileHandleDic.end() ? nullptr : it->second;
}

std::shared_ptr<TpActionExecutor::OpenFile> TpActionExecutor::takeOpenFile(
    const std::string& opener) {
  // Finding and erasing are one step under the lock, so when a completion and an abort race for
  // the same opener, one gets the record and the other gets nullptr.
  std::lock_guard lock(mFileHandleMutex);
  auto it = mFileHandleDic.find(opener);
  if (it == mFileHandleDic.end()) return nullptr;
  auto open = std::move(it->second);
  mFileHandleDic.erase(it);
  return open;
}

size_t TpActionExecutor::openFileCount() const {
  std::lock_guard lock(mFileHandleMutex);
  return mFileHandleDic.size();
}

int32_t TpActionExecutor::onFileRequest(const std::string& path,
                                        const std::shared_ptr<TpDevice>& device,
                                        const std::string& opener, const std::string& from) {
  // Starts one upload: 0 lets the request go on to onFileData(), any other value is the code it is
  // stopped with. Only the last part of the path counts, and an unsafe name is answered as if
  // there were no task.
  const std::string name(TpReceivePath::nameOfPath(path));
  if (!TpReceivePath::isSafeName(name)) return TpStopCodeNoTask;
  auto task = mTasks->getTaskInfoWithDevice(device.get());
  if (!task) return TpStopCodeNoTask;
  // Received files are found by the name the peer announced: the local one may differ. The
  // peer id is anyone's to copy, so only the host whose batch was accepted finds its files;
  // to any other they do not exist, and nothing of them changes.
  const auto named = task->receivingFiles(name, from);
  // A name that was never announced gives NoTask. A name whose files have all ended passes this
  // line and gets NoWaitingFile below.
  if (named.open.empty() && !named.anyEnded) return TpStopCodeNoTask;
  // One upload at a time for each name: while one file of that name is transferring, a second
  // request fails those still waiting under it and is told it is a duplicate. The running upload
  // is not touched.
  for (const auto& file : named.open) {
    if (file->mStatus() != TpFileStatusTransferring) continue;
    for (const auto& waiting : named.open) {
      if (waiting->mStatus() == TpFileStatusWaiting) waiting->failWithError(TpFileErrorRejected);
    }
    return TpStopCodeDuplicate;
  }
  std::shared_ptr<TpFile> target;
  // The first waiting file is taken, so files announced under the same name are filled in the
  // order of the list.
  for (const auto& file : named.open) {
    if (file->mStatus() == TpFileStatusWaiting) {
      target = file;
      break;
    }
  }
  if (!target) return TpStopCodeNoWaitingFile;
  // An upload this opener left unfinished is ended first; otherwise the map entry below would be
  // overwritten and the old file would stay in the transferring state.
  onFileAborted(opener);
  auto open = std::make_shared<OpenFile>();
  open->handle = TpReceiveFile::open(target->mFullLocalPath());
  if (!open->handle) {
    target->failWithError(TpFileErrorWriteFailed);
    return TpStopCodeNoWaitingFile;
  }
  open->file = target;
  open->task = task;
  task->setMTimeBomb(false);
  // Progress and status are set before the record enters the map, because onFileData() turns away
  // a file that is not transferring.
  target->setMProgress(0);
  target->setMStatus(TpFileStatusTransferring);
  std::lock_guard lock(mFileHandleMutex);
  mFileHandleDic[opener] = std::move(open);
  return 0;
}

int32_t TpActionExecutor::onFileData(std::string_view data, const std::string&,
                                     const std::shared_ptr<TpDevice>&, const std::string& opener) {
  auto open = findOpenFile(opener);
  if (!open) return TpStopCodeNoWaitingFile;
  // A unique_lock, because the failure path has to release it before it touches the map.
  std::unique_lock lock(open->mutex);
  open->task->setMTimeBomb(false);
  const auto& file = open->file;
  int32_t stop = 0;
  // The status can change between two chunks, for instance when the file is stopped from
  // elsewhere. The length is checked before writing: with 900 of 1000 announced bytes received, a
  // chunk of 100 is written and one of 101 ends the upload with nothing of it on disk.
  if (file->mStatus() != TpFileStatusTransferring) {
    stop = TpStopCodeNoWaitingFile;
  } else if (file->mProgress() + data.size() > file->mSize()) {
    rt::logf("upload longer than its announced %llu bytes: stopped",
             static_cast<unsigned long long>(file->mSize()));
    file->setMProgress(0);
    file->failWithError(TpFileErrorStopped);
    stop = 400;
  } else if (!open->handle->write(data)) {
    rt::logf("cannot write a received file: %s", file->mFullLocalPath().c_str());
    file->setMProgress(0);
    file->failWithError(TpFileErrorWriteFailed);
    stop = TpStopCodeNoWaitingFile;
  } else {
    // Counted only after the write succeeded, so the progress does not run ahead of what the
    // handle has taken.
    file->addProgress(data.size());
    return 0;
  }
  // All three failures end here. The partial file is discarded under the file's lock, which is
  // released before takeOpenFile() locks the map; with the record gone, further chunks from this
  // opener get NoWaitingFile.
  open->handle->discard();
  lock.unlock();
  takeOpenFile(opener);
  return stop;
}

int32_t TpActionExecutor::onFileComplete(const std::string&, const std::shared_ptr<TpDevice>&,
                                         const std::string& opener) {
  // Taking the record out first means that a later chunk or abort from the same opener finds
  // nothing to work on. A chunk already being written is waited for at the lock below.
  auto open = takeOpenFile(opener);
  if (!open) return TpStopCodeNoWaitingFile;
  std::lock_guard lock(open->mutex);
  open->task->setMTimeBomb(false);
  const auto& file = open->file;
  if (file->mStatus() != TpFileStatusTransferring) {
    open->handle->discard();
    return TpStopCodeNoWaitingFile;
  }
  // The length must match exactly: 999 of 1000 bytes is thrown away and answered with 400. An
  // empty file passes without a single call to onFileData().
  if (file->mProgress() != file->mSize()) {
    open->handle->discard();
    file->setMProgress(0);
    file->failWithError(TpFileErrorStopped);
    return 400;
  }
  // The status becomes done only after the commit has succeeded, so a file shown as received is in
  // its place.
  if (!open->handle->commit()) {
    file->failWithError(TpFileErrorWriteFailed);
    return TpStopCodeNoWaitingFile;
  }
  file->setMStatus(TpFileStatusDone);
  return 0;
}

void TpActionExecutor::onFileAborted(const std::string& opener) {
  // Does nothing when the opener has no open file, so it can be called after a completed upload
  // and before a new one. A file that has already left the transferring state keeps the status it
  // was given.
  auto open = takeOpenFile(opener);
  if (!open) return;
  std::lock_guard lock(open->mutex);
  open->handle->discard();
  // The request went away mid-file: the file did not arrive.
  if (open->file->mStatus() == TpFileStatusTransferring) {
    open->file->setMProgress(0);
    open->file->failWithError(TpFileErrorStopped);
  }
}

// Translates a local file name back into the path the peer uses: a file kept as "b.jpg" whose
// mCloudPath is "a.jpg" gives "/a.jpg". Downloads are passed over because no upload request
// belongs to them, and the first match in the list wins.
std::optional<std::string> TpActionExecutor::uploadPathOfLocalName(
    const std::string& path, const std::shared_ptr<TpDevice>& device) {
  auto task = mTasks->getTaskInfoWithDevice(device.get());
  if (!task) return std::nullopt;
  for (const auto& file : task->mFileList()) {
    if (file->mTaskType() == TpTaskTypeReceive &&
        TpFile::getNameFromFullPath(file->mFullLocalPath()) == path) {
      // Appended, not "/" + a temporary: GCC 12 warns falsely (-Wrestrict) on that form.
      std::string remote = "/";
      remote += file->mCloudPath();
      return remote;
    }
  }
  return std::nullopt;
}

void TpActionExecutor::stopReciveFile(const std::string& path,
                                      const std::shared_ptr<TpDevice>& device, int32_t code) {
  if (!device) return;
  if (device->getDeviceType() == TpDevice::TpDeviceTypeWifi) {
    std::shared_ptr<TpHTTPServerListener> listener;
    {
      // The lock covers only the fetching of the pointer; the cancel call runs without it.
      std::lock_guard lock(mListenerMutex);
      listener = httpServerListener.lock();
    }
    if (listener) listener->cancelTransder(path, device, code);
  }
  // A Bluetooth stop carries no code: the session only stops the file.
  if (device->getDeviceType() == TpDevice::TpDeviceTypeBluetooth) {
    if (auto canceller = mTransports->receiveCanceller(TpDevice::TpDeviceTypeBluetooth)) {
      canceller->cancelTransder(path, device, code);
    }
  }
}

// A transport attached at run time comes before the configured one; attaching nullptr goes back to
// the configured one, which may itself be null.
std::shared_ptr<ITpCommunication> TpActionExecutor::blueToothCommunication() {
  return mBlueTooth ? mBlueTooth : mConfig.blueTooth;
}

void TpActionExecutor::attachBlueTooth(std::shared_ptr<ITpCommunication> transport) {
  mBlueTooth = std::move(transport);
}

}  // namespace tw
