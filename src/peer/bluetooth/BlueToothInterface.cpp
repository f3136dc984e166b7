/*
 * Joins the engine's commands and file transfers to the Bluetooth stack, keeping one exchange for
 * each device, keyed by its peerID. Commands wait in a queue and go out one by one, since an
 * answer does not say which command it belongs to; files go out chunk by chunk as the peer
 * acknowledges them. Incoming commands and files are handed to the watchers, whose verdicts go
 * back as accept or refuse messages. A refusal looks the same for a command and for a file, and
 * much of the event handling serves to tell the two apart. Listeners may call back in here, so
 * state is settled before they are told.
 */
#include "peer/bluetooth/BlueToothInterface.h"

#include "common/tw_base64.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/bluetooth/BPSession.h"
#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/RendezvousSession.h"
#include "peer/model/TpPeer.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "peer/task/ITpCommunicationListener.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTransports.h"
#include "peer/transfer/ITpCommandWatcherListener.h"
#include "peer/transfer/ITpTransferWatcherListener.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

// One file going to a device. After cancel() its listener hears nothing more, and the file
// ends at its next step.
class BlueToothInterface::Transfer : public ITpFileTransfer {
 public:
  Transfer(std::weak_ptr<ITpCommunicationListener> listener, std::weak_ptr<Device> device)
      : mListener(std::move(listener)), mDevice(std::move(device)) {}
  void cancel() override {
    // A finished transfer must not touch the device, which may already be sending another file.
    if (mEnded) return;
    mCancelled = true;
    mListener.reset();
    // The flag belongs to the device and not to this transfer, so only a transfer that has started
    // may set it.
    if (!mStarted) return;
    if (auto d = mDevice.lock()) d->sendCancelled = true;
  }
  bool cancelled() const { return mCancelled; }
  void started() { mStarted = true; }
  std::shared_ptr<ITpCommunicationListener> listener() const { return mListener.lock(); }
  // The last event: the listener hears it once, and nothing after it.
  void end(int32_t code) {
    if (mEnded) return;
    mEnded = true;
    // The listener is detached before it is called, so a cancel() or a second end() from inside
    // onComplete finds the transfer ended and does nothing.
    auto l = mListener.lock();
    mListener.reset();
    if (l) l->onComplete(code);
  }
  bool ended() const { return mEnded; }

 private:
  std::weak_ptr<ITpCommunicationListener> mListener;
  std::weak_ptr<Device> mDevice;
  bool mEnded = false;
  bool mCancelled = false;
  bool mStarted = false;
};

namespace {

// What a stopped file reports to its sender's task.
constexpr int32_t kStoppedByPeer = 400;

}  // namespace

std::shared_ptr<BlueToothInterface> BlueToothInterface::create(Config config) {
  return std::make_shared<BlueToothInterface>(std::move(config));
}

// Built on the first call and shared from then on. Without an own device the id and the name stay
// empty, and startDiscover then logs a missing id if the empty one fails its check. The instance
// takes part in transfers only after attach().
std::shared_ptr<BlueToothInterface> BlueToothInterface::defaultBlueToothInterface() {
  static std::shared_ptr<BlueToothInterface> shared = [] {
    Config c;
    // The own name is taken once: a later nick name is not sent before the process starts again.
    if (auto own = QvSsdpInterface::instance()->getCurDevice()) {
      c.ownPeerId = own->getPeerId().value_or("");
      c.ownName = own->getDeviceName().value_or("");
    }
    c.loop = rt::RunLoop::main();
    const std::string name = c.ownName;
    auto loop = c.loop;
    c.sessions = [name, loop](const std::string& sessionId) -> std::unique_ptr<PeerSession> {
      return std::make_unique<RendezvousSession>(
          RendezvousSession::optionsFromSettings(sessionId, name, loop));
    };
    return create(std::move(c));
  }();
  return shared;
}

// The stack is built from mConfig and not from the parameter, which has been moved from by then,
// so mConfig must be declared before mBlueTooth.
BlueToothInterface::BlueToothInterface(Config config)
    : mConfig(std::move(config)),
      mBlueTooth(std::make_shared<BlueTooth>(mConfig.ownPeerId, mConfig.ownName, mConfig.sessions,
                                             mConfig.loop, mConfig.ids)),
      mCurTpDevice(std::make_shared<TpPeer>()) {
  mCurTpDevice->mProductId = kProductId;
  mBlueTooth->setDelegate(this);
}

// The stack keeps a raw pointer to this object and is itself shared, so it could outlive it for a
// moment while a BPSession is answering.
BlueToothInterface::~BlueToothInterface() { mBlueTooth->setDelegate(nullptr); }

// Cannot be done in the constructor: shared_from_this() needs an object already owned by a
// shared_ptr. The executor becomes both watchers, which are held weakly, so when it is gone
// incoming commands and files are refused.
void BlueToothInterface::attach(const std::shared_ptr<TpActionExecutor>& executor,
                                const std::shared_ptr<TpTransports>& transports) {
  TpDeviceContext::setBlueToothContext(shared_from_this());
  if (transports) {
    transports->setFileSender(TpDevice::TpDeviceTypeBluetooth, shared_from_this());
    transports->setReceiveCanceller(weak_from_this(), TpDevice::TpDeviceTypeBluetooth);
  }
  if (executor) {
    executor->attachBlueTooth(shared_from_this());
    setCommandWatcher(executor);
    setTransferWatcher(executor);
  }
}

void BlueToothInterface::setCommandWatcher(std::weak_ptr<ITpCommandWatcherListener> watcher) {
  mCommandWatcher = std::move(watcher);
}

void BlueToothInterface::setTransferWatcher(std::weak_ptr<ITpTransferWatcherListener> watcher) {
  mTransferWatcher = std::move(watcher);
}

void BlueToothInterface::startDiscover() {
  // The check only logs; discovery starts either way.
  if (!TpPeer::isSystemPeerId(mConfig.ownPeerId)) {
    rt::logLine(
        "bluetooth: this device has no peer id (no hardware address): peers will not "
        "list it");
  }
  mBlueTooth->discoverStart();
  refreshList();
}

void BlueToothInterface::stopDiscover() {
  mBlueTooth->discoverStop();
  refreshList();
  // Every exchange ends with the session: waiting commands and files fail, files coming in are
  // dropped.
  auto exchanges = std::move(mExchanges);
  // The map is emptied before anyone is told, because a listener may send again from onComplete
  // and so add an entry while the loop runs. The clear() is there because a moved-from map has no
  // promised content.
  mExchanges.clear();
  for (auto& [peer, ex] : exchanges) endExchange(peer, ex);
}

// Ends whatever one exchange still waits for, with -1 as the code. The queue and the flags are
// reset before the first listener is called. The caller must have taken the exchange out of
// mExchanges already, so that a listener that sends again gets a fresh entry instead of this one.
void BlueToothInterface::endExchange(const std::string& peer, Exchange& ex) {
  auto commands = std::move(ex.commands);
  ex.commands.clear();
  ex.inFlight = false;
  ex.heldRefusal = false;
  for (auto& c : commands) {
    if (auto l = c.listener.lock()) l->onComplete(-1);
  }
  if (auto sending = std::move(ex.sending)) sending->end(-1);
  ex.next = nullptr;
  if (auto queued = std::move(ex.queued)) queued->end(-1);
  if (ex.receiveOpen) {
    ex.receiveOpen = false;
    // Must be the same string openerOf() builds, since the watcher was given the file under that
    // name: peerID 7F gives bluetooth:7F in both places.
    if (auto watcher = mTransferWatcher.lock()) watcher->onFileAborted("bluetooth:" + peer);
  }
}

void BlueToothInterface::BlueToothPeerState(int32_t state, const std::shared_ptr<Device>& device) {
  refreshList();
  if (!device || (state != BTPeerDisconnected && state != BTPeerUnavailable)) return;
  // A peer that went away answers nothing more: what waited on it ends now.
  auto it = mExchanges.find(device->peerID);
  if (it == mExchanges.end()) return;
  Exchange ex = std::move(it->second);
  // Erased before the listeners are told, so that a new command to the same peer starts a new
  // exchange.
  mExchanges.erase(it);
  endExchange(device->peerID, ex);
}

std::shared_ptr<TpPeer> BlueToothInterface::peerOf(const Device& device) const {
  auto peer = std::make_shared<TpPeer>();
  peer->mPeerId = device.PhysicalPeerID;
  peer->mDeviceName = device.deviceName;
  peer->mProductId = kProductId;
  peer->setDeviceType(TpDevice::TpDeviceTypeBluetooth);
  return peer;
}

// Settles a held refusal by means of the name asked for when it came in. If namesAsked stood at 3
// after that request, probeMark is 3: a late answer that brings namesHeard to 2 leaves the refusal
// held, and the one that brings it to 3 shows that the file was stopped.
void BlueToothInterface::BlueToothPeerIdentified(std::string_view command,
                                                 const std::shared_ptr<Device>& d) {
  refreshList();
  if (!d || command != "NAME") return;
  auto it = mExchanges.find(d->peerID);
  if (it == mExchanges.end()) return;
  Exchange& ex = it->second;
  // The probe's answer came before any answer to the file's message: the refusal was its stop.
  if (ex.heldRefusal && ex.probeMark != 0 && d->namesHeard >= ex.probeMark) {
    ex.heldRefusal = false;
    ex.probeMark = 0;
    stopSending(d);
  }
}

// Copies ids and names out of the devices so that getDeviceList() can be answered under the lock
// without touching a Device. The new list is built first and the lock is taken only for the swap.
// Peers that have not told their id, and this device itself, are left out.
void BlueToothInterface::refreshList() {
  std::vector<std::pair<std::string, std::optional<std::string>>> listed;
  for (const auto& d : mBlueTooth->getDevicesInfo()) {
    if (d->state != 1 || !d->PhysicalPeerID || *d->PhysicalPeerID == mConfig.ownPeerId) continue;
    listed.emplace_back(*d->PhysicalPeerID, d->deviceName);
  }
  std::lock_guard lock(mListMutex);
  mListed = std::move(listed);
}

TpPeerTable BlueToothInterface::getDeviceList() {
  TpPeerTable table;
  std::lock_guard lock(mListMutex);
  for (const auto& [id, name] : mListed) {
    auto peer = std::make_shared<TpPeer>();
    peer->mPeerId = id;
    peer->mDeviceName = name;
    peer->mProductId = kProductId;
    peer->setDeviceType(TpDevice::TpDeviceTypeBluetooth);
    // Two entries with the same id end up as one, the later replacing the earlier.
    table[id] = std::move(peer);
  }
  return table;
}

// Callers know a peer by its PhysicalPeerID, while exchanges are keyed by peerID; this is where
// one leads to the other. A match also becomes the current device. The state is not checked here,
// so callers that send must check it themselves. A device without an id matches nothing.
std::shared_ptr<Device> BlueToothInterface::selectDevice(const std::shared_ptr<TpDevice>& device) {
  if (!device) return nullptr;
  const auto id = device->getPeerId();
  if (!id) return nullptr;
  for (const auto& d : mBlueTooth->getDevicesInfo()) {
    if (d->PhysicalPeerID == *id) {
      mCurDevice = d;
      mCurTpDevice->mPeerId = d->PhysicalPeerID;
      mCurTpDevice->mDeviceName = d->deviceName;
      return d;
    }
  }
  return nullptr;
}

// Uses peerID, which is there even before the peer has told its PhysicalPeerID.
std::string BlueToothInterface::openerOf(const Device& device) const {
  return "bluetooth:" + device.peerID;
}

// The name is base64 encoded so that a semicolon in it cannot end the field: id 42 and name A;B
// give peer_id=42;device_name=QTtC. A missing id or name leaves its field empty.
std::string BlueToothInterface::cookieOf(const Device& device) const {
  return "peer_id=" + device.PhysicalPeerID.value_or("") +
         ";device_name=" + tw_base64_encode(device.deviceName.value_or("")).value_or("");
}

// True means queued, not accepted. The observer later hears either onResponse with 200 or 400
// followed by onComplete(0), or just onComplete(-1) when the exchange ends first. After false it
// hears nothing. The URL and the user data play no part on this transport.
bool BlueToothInterface::sendCommitWithData(const std::optional<std::string>& data,
                                            const std::string&,
                                            const std::shared_ptr<TpDevice>& device,
                                            const std::any&,
                                            std::weak_ptr<ITpCommunicationListener> observer) {
  auto d = selectDevice(device);
  if (!d || d->state != 1) return false;
  Exchange& ex = mExchanges[d->peerID];
  ex.commands.push_back({data.value_or(""), std::move(observer)});
  sendNextCommand(d, ex);
  return true;
}

// The command stays at the front of the queue while it is in flight, because answerCommand() takes
// the listener from there. If the device is not in state 1 the queue is left as it is.
void BlueToothInterface::sendNextCommand(const std::shared_ptr<Device>& d, Exchange& ex) {
  if (ex.inFlight || ex.commands.empty() || d->state != 1) return;
  ex.inFlight = true;
  mBlueTooth->sendBuffer(ex.commands.front().data, d);
}

// Gives an answer to the oldest command; one that comes with nothing in flight is ignored. With A
// in flight and B waiting, A is removed, B goes out, and then A's listener hears the verdict.
void BlueToothInterface::answerCommand(const std::shared_ptr<Device>& d, bool accepted) {
  auto it = mExchanges.find(d->peerID);
  if (it == mExchanges.end() || !it->second.inFlight) return;
  Exchange& ex = it->second;
  auto l = ex.commands.front().listener.lock();
  ex.commands.pop_front();
  ex.inFlight = false;
  // The next one goes before the listener hears, which may send more or end the session.
  sendNextCommand(d, ex);
  if (!l) return;
  rt::HttpConnection::Headers header;
  header.add("Cookie", cookieOf(*d));
  l->onResponse(accepted ? 200 : 400, header);
  // The code is 0 for a refusal as well: it says that the exchange worked, and the status before
  // it carries the verdict.
  l->onComplete(0);
}

void BlueToothInterface::stopSending(const std::shared_ptr<Device>& d) {
  auto it = mExchanges.find(d->peerID);
  if (it == mExchanges.end() || !it->second.sending) return;
  Exchange& ex = it->second;
  // The receiver stopped the file: the rest is not read, and nothing more of it is answered,
  // so the next file may start at once.
  auto sent = std::move(ex.sending);
  ex.sending.reset();
  auto next = std::move(ex.next);
  ex.next = nullptr;
  ex.queued.reset();
  // The device is flagged and its file closed before the listener is told, since the listener may
  // start another file from onComplete.
  d->sendCancelled = true;
  d->closeSendFile();
  sent->end(kStoppedByPeer);
  if (next) next();
}

bool BlueToothInterface::startFile(const std::string& path, const std::string& announcedName,
                                   const std::shared_ptr<Device>& d,
                                   const std::shared_ptr<Transfer>& transfer) {
  Exchange& ex = mExchanges[d->peerID];
  // One file at a time to each device: its chunks are told apart by the device only.
  if (ex.next || (ex.sending && !ex.sending->ended())) return false;
  if (ex.sending) {
    std::weak_ptr<Device> weak = d;
    ex.next = [this, path, announcedName, weak, transfer] {
      auto device = weak.lock();
      if (!device || transfer->cancelled()) return;
      if (device->state != 1) {
        transfer->end(-1);
        return;
      }
      startFile(path, announcedName, device, transfer);
    };
    ex.queued = transfer;
    return true;
  }
  // The transfer is recorded before anything is sent, so that an acknowledgement finds it. The
  // first chunk follows the announcement at once, and each later one waits for BTStateChunkAcked.
  ex.sending = transfer;
  transfer->started();
  mBlueTooth->sendFilePath(path, d, announcedName);
  d->receiveFinished = 0;
  mBlueTooth->sendNextFileBuffer(d);
  return true;
}

bool BlueToothInterface::sendFileWithPath(const std::string& path,
                                          const std::shared_ptr<TpDevice>& device, const std::any&,
                                          std::weak_ptr<ITpCommunicationListener> observer) {
  auto d = selectDevice(device);
  if (!d || d->state != 1) return false;
  // The caller gets no handle, so a file sent this way cannot be cancelled through its Transfer.
  // The empty name announces the file under its path.
  return startFile(path, {}, d, std::make_shared<Transfer>(std::move(observer), d));
}

// Null means the file was not taken, and the listener then hears nothing.
std::shared_ptr<ITpFileTransfer> BlueToothInterface::sendFile(
    const std::shared_ptr<TpFile>& file, const std::shared_ptr<TpDevice>& device,
    const std::weak_ptr<ITpCommunicationListener>& listener) {
  if (!file) return nullptr;
  auto d = selectDevice(device);
  if (!d || d->state != 1) return nullptr;
  // Announced under the name the batch gave it, which the receiver looks its file up by.
  std::string name = file->mCloudPath();
  if (name.empty()) name = TpFile::getNameFromFullPath(file->mFullLocalPath());
  auto transfer = std::make_shared<Transfer>(listener, d);
  if (!startFile(file->mFullLocalPath(), name, d, transfer)) return nullptr;
  return transfer;
}

// Stops a file coming in, not one going out. The watcher knows the file with a leading slash and
// the exchange without, so for a.jpg both /a.jpg and a.jpg match; any other path is ignored.
void BlueToothInterface::cancelTransder(const std::string& path,
                                        const std::shared_ptr<TpDevice>& device, int32_t) {
  auto d = selectDevice(device);
  if (!d) return;
  auto it = mExchanges.find(d->peerID);
  if (it == mExchanges.end() || !it->second.receiveOpen) return;
  if (path != "/" + it->second.receiving && path != it->second.receiving) return;
  stopIncoming(d, it->second);
}

void BlueToothInterface::stopIncoming(const std::shared_ptr<Device>& d, Exchange& ex) {
  // Cleared first, so that a cancel made by the watcher from onFileAborted finds nothing open and
  // sends no second refusal.
  ex.receiveOpen = false;
  if (auto watcher = mTransferWatcher.lock()) watcher->onFileAborted(openerOf(*d));
  refuseIncoming(d, ex);
}

void BlueToothInterface::refuseIncoming(const std::shared_ptr<Device>& d, Exchange& ex) {
  ex.receiveOpen = false;
  // The sender always waits for the answer to one message of its file: the refusal is that
  // answer, and the file's later messages get none.
  d->receiveStopped = true;
  mBlueTooth->sendRejectFileCommand(d);
}

void BlueToothInterface::BlueToothReceiveBuffer(int32_t state, std::string_view data,
                                                const std::shared_ptr<Device>& device) {
  // The delivery of an own command is of no interest here: its verdict comes through
  // BlueToothReceiveFile as accepted or rejected.
  if (state != BTStateComplete || !device) return;
  mCurDevice = device;
  mCurTpDevice->mPeerId = device->PhysicalPeerID;
  mCurTpDevice->mDeviceName = device->deviceName;
  auto watcher = mCommandWatcher.lock();
  // A peer that has not said who it is has no cookie to be judged by: refused, for the asker
  // pairs every answer with its commands in order.
  if (!watcher || !device->PhysicalPeerID) {
    mBlueTooth->sendRejectFileCommand(device);
    return;
  }
  const std::map<std::string, std::string> header = {{"Cookie", cookieOf(*device)}};
  // The session is shared so that the watcher can keep it and answer later; it holds the stack and
  // the device weakly, so waiting for an answer keeps neither alive.
  auto session = std::make_shared<BPSession>(mBlueTooth, device);
  watcher->onRequestCommand(std::string(data), header, session);
}

void BlueToothInterface::BlueToothReceiveFile(int32_t state, std::string_view data,
                                              const std::shared_ptr<Device>& device) {
  if (!device) return;
  mCurDevice = device;
  mCurTpDevice->mPeerId = device->PhysicalPeerID;
  mCurTpDevice->mDeviceName = device->deviceName;
  onFileEvent(state, data, device);
}

// Handles both directions for one device: file info, file data and complete concern a file coming
// in, the other states a file or command going out. Any listener or watcher called from here may
// change the exchange.
void BlueToothInterface::onFileEvent(int32_t state, std::string_view data,
                                     const std::shared_ptr<Device>& d) {
  Exchange& ex = mExchanges[d->peerID];
  auto watcher = mTransferWatcher.lock();
  const std::string opener = openerOf(*d);
  switch (state) {
    case BTStateFileInfo: {
      // A new announcement means the open file will not be finished. It is aborted before the new
      // request, because both go by the same opener.
      if (ex.receiveOpen && watcher) watcher->onFileAborted(opener);
      ex.receiving = d->receivePath;
      ex.receiveOpen = false;
      if (!watcher || !d->PhysicalPeerID) {
        refuseIncoming(d, ex);
        return;
      }
      const int32_t code = watcher->onFileRequest("/" + ex.receiving, peerOf(*d), opener, "");
      ex.receiveOpen = code == 0;
      if (code != 0) {
        rt::logf("file from a Bluetooth peer refused (%d)", code);
        refuseIncoming(d, ex);
      }
      return;
    }
    case BTStateFileData:
      // Chunks may still arrive after a refusal; they are dropped here without another answer.
      if (!ex.receiveOpen || !watcher) return;
      if (watcher->onFileData(data, "/" + ex.receiving, peerOf(*d), opener) != 0) {
        // The watcher turned the data down itself, so it is not sent onFileAborted as well.
        refuseIncoming(d, ex);
      }
      return;
    case BTStateComplete:
      if (!ex.receiveOpen || !watcher) return;
      // Closed before the watcher is told, so that a cancel from inside the call has no file left
      // to stop.
      ex.receiveOpen = false;
      watcher->onFileComplete("/" + ex.receiving, peerOf(*d), opener);
      return;
    case BTStateChunkAcked: {
      if (ex.heldRefusal) {
        // The file's message was answered: the refusal was the command's.
        ex.heldRefusal = false;
        answerCommand(d, false);
        // The event is handled again from the top because the command's listener may have ended
        // the exchange, which would leave ex dangling. The flag is already cleared, so this
        // happens once.
        return onFileEvent(state, data, d);
      }
      if (!ex.sending) return;
      mBlueTooth->sendNextFileBuffer(d);
      if (auto l = ex.sending->listener())
        l->onSent(d->curSendLength, d->sendOffset, d->sendTotalLength);
      return;
    }
    case BTStateDelivered:
      if (ex.heldRefusal) {
        ex.heldRefusal = false;
        answerCommand(d, false);
        return onFileEvent(state, data, d);
      }
      if (ex.sending) {
        auto sent = std::move(ex.sending);
        ex.sending.reset();
        // A cancelled file ends through this event too. If it was cancelled on this side the
        // listener is already detached, and nobody hears the 400.
        sent->end(d->sendCancelled ? kStoppedByPeer : 0);
        if (auto next = std::move(ex.next)) {
          ex.next = nullptr;
          ex.queued.reset();
          next();
        }
      }
      return;
    case BTStateAccepted:
      // Only a command is accepted: a refusal held before it was the file's stop.
      if (ex.heldRefusal) {
        ex.heldRefusal = false;
        stopSending(d);
      }
      answerCommand(d, true);
      return;
    // With only a command or only a file waiting, the refusal belongs to that one. With both
    // waiting it is held until a later event decides: a chunk acknowledged or a file delivered
    // makes it the command's, an accepted command or the name coming back makes it the file's, and
    // a second refusal settles both.
    case BTStateRejected: {
      if (ex.heldRefusal) {
        // Two refusals: the command's and the file's stop, in either order.
        ex.heldRefusal = false;
        stopSending(d);
        answerCommand(d, false);
      } else if (ex.inFlight && ex.sending) {
        // Either one's answer: the file's message is answered at once unless this was its stop,
        // so the name asked for now comes back after that answer, or first when it was a stop.
        ex.heldRefusal = true;
        // A mark of 0 means that no name could be asked for; then a name that happens to arrive
        // settles nothing, and the refusal waits for one of the other events.
        ex.probeMark = mBlueTooth->sendPhysicalPeerID(d) ? d->namesAsked : 0;
      } else if (ex.inFlight) {
        answerCommand(d, false);
      } else if (ex.sending) {
        stopSending(d);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace tw
