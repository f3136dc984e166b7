/*
 * Merges the device tables of the transports into one list keyed by peer id and tracks one card
 * request per listed peer. A refresh collects the tables, merges them, drops the states of peers
 * that left and then sends the new requests, whose answers update those states. Transports and the
 * requester are called with no lock held. peersMutex_ is the outer lock: stateMutex_ and
 * iconMutex_ are taken while it is held, so code holding either of them must not take it.
 */
#include "peer/model/TpSpider.h"

#include "peer/store/TpFileManager.h"

namespace tw {

std::shared_ptr<TpSpider> TpSpider::defaultSpider() {
  static std::once_flag once;
  static std::shared_ptr<TpSpider> shared;
  std::call_once(once, [] { shared = std::make_shared<TpSpider>(); });
  return shared;
}

TpSpider::TpSpider(ContextProvider contexts) : contexts_(std::move(contexts)) {}

// Translates a mask bit into a factory number. The two differ for Bluetooth, which is bit 2 here
// but number 0 in the factory.
std::shared_ptr<TpDeviceContext> TpSpider::context(uint32_t bit) const {
  if (bit == SpiderTypeWifi) return contexts_(TpDeviceContext::kWifiContext);
  if (bit == SpiderTypeBluetooth) return contexts_(TpDeviceContext::kBlueToothContext);
  return nullptr;
}

bool TpSpider::isRunning() const {
  std::lock_guard lock(stateMutex_);
  return mSpiderStatus;
}

uint32_t TpSpider::getSpiderType() const {
  std::lock_guard lock(stateMutex_);
  return mType;
}

void TpSpider::startDiscover() {
  uint32_t mask;
  {
    // The flag and the mask are handled in one locked step, so of two simultaneous callers only
    // one goes on to start the transports.
    std::lock_guard lock(stateMutex_);
    if (mSpiderStatus) return;
    mSpiderStatus = true;
    mask = mType;
  }
  for (uint32_t bit : {SpiderTypeWifi, SpiderTypeBluetooth}) {
    if (mask & bit) {
      if (auto c = context(bit)) c->startDiscover();
    }
  }
  refreshDeviceList();
}

void TpSpider::stopDiscover() {
  uint32_t mask;
  {
    std::lock_guard lock(stateMutex_);
    if (!mSpiderStatus) return;
    mSpiderStatus = false;
    mask = mType;
  }
  for (uint32_t bit : {SpiderTypeWifi, SpiderTypeBluetooth}) {
    if (mask & bit) {
      if (auto c = context(bit)) c->stopDiscover();
    }
  }
  // Card states stay in mIconTable here; the next refresh drops those whose peers are no longer
  // listed.
  std::lock_guard lock(peersMutex_);
  mTempPeers.clear();
  mPeers.clear();
}

void TpSpider::setSpiderType(uint32_t mask) {
  uint32_t old;
  bool running;
  {
    std::lock_guard lock(stateMutex_);
    if (mask == mType) return;
    old = mType;
    mType = mask;
    running = mSpiderStatus;
  }
  // While stopped, only the mask is stored, and the next startDiscover uses it.
  if (!running) return;
  for (uint32_t bit : {SpiderTypeWifi, SpiderTypeBluetooth}) {
    // Going from mask 1 to mask 3 leaves Wi-Fi untouched and starts Bluetooth alone.
    if ((old & bit) == (mask & bit)) continue;
    if (auto c = context(bit)) {
      if (mask & bit) {
        c->startDiscover();
      } else {
        c->stopDiscover();
      }
    }
  }
}

void TpSpider::networkStatusChanged() {
  // The transports of the mask hear of the change even while the registry is stopped. The
  // startDiscover below returns at once if it is already running.
  for (uint32_t bit : {SpiderTypeWifi, SpiderTypeBluetooth}) {
    if (getSpiderType() & bit) {
      if (auto c = context(bit)) c->networkStatusChanged();
    }
  }
  startDiscover();
}

void TpSpider::ownCardChanged() {
  for (uint32_t bit : {SpiderTypeWifi, SpiderTypeBluetooth}) {
    if (getSpiderType() & bit) {
      if (auto c = context(bit)) c->ownCardChanged();
    }
  }
}

void TpSpider::ownAvatarChanged() {
  {
    // With both tables empty, loadIconIfNeccessary treats each peer as not yet asked, and failure
    // counts restart at zero. The lock must be released before the refresh, which takes iconMutex_
    // itself.
    std::lock_guard lock(iconMutex_);
    mIconTable.clear();
    mAskedAs.clear();
  }
  refreshDeviceList();  // asks every listed peer, each once
}

void TpSpider::loadIconIfNeccessary(const std::shared_ptr<TpPeer>& peer,
                                    std::vector<std::shared_ptr<TpPeer>>* toAsk) {
  if (!peer->mPeerId) return;
  {
    std::lock_guard lock(stateMutex_);
    if (!requester_) return;  // nobody can ask yet; the peer is asked once one can
  }
  std::lock_guard lock(iconMutex_);
  const AskedAs now{peer->mDeviceName, peer->getIp()};
  auto asked = mAskedAs.find(*peer->mPeerId);
  if (mIconTable.count(*peer->mPeerId) && asked != mAskedAs.end() && asked->second == now) return;
  mIconTable[*peer->mPeerId] = TpIconStatus{};
  mAskedAs[*peer->mPeerId] = now;
  toAsk->push_back(peer);
}

void TpSpider::refreshDeviceList() {
  const uint32_t mask = getSpiderType();
  TpPeerTable wifi;
  TpPeerTable bluetooth;
  if (mask & SpiderTypeWifi) {
    if (auto c = context(SpiderTypeWifi)) wifi = c->getDeviceList();
  }
  if (mask & SpiderTypeBluetooth) {
    if (auto c = context(SpiderTypeBluetooth)) bluetooth = c->getDeviceList();
  }
  std::vector<std::shared_ptr<TpPeer>> toAsk;
  std::vector<std::string> failedCards;
  {
    std::lock_guard lock(peersMutex_);
    mPeers.clear();
    for (auto& [id, peer] : bluetooth) {
      peer->setDeviceType(TpDevice::TpDeviceTypeBluetooth);
      if (!mPeers.count(id)) {
        mPeers[id] = peer;
        loadIconIfNeccessary(peer, &toAsk);
      }
    }
    for (auto& [id, peer] : wifi) {
      peer->setDeviceType(TpDevice::TpDeviceTypeWifi);
      // An id already present came from Bluetooth and has been checked above. Checking both
      // records could flip mAskedAs between two names or addresses and ask the peer again on every
      // refresh.
      if (!mPeers.count(id)) loadIconIfNeccessary(peer, &toAsk);
      mPeers[id] = peer;  // on equal ids the Wi-Fi record wins
    }
    for (auto& [id, peer] : mTempPeers) {
      if (!mPeers.count(id)) {
        loadIconIfNeccessary(peer, &toAsk);
        mPeers[id] = peer;
      }
    }
    // Card states go with their peers, so the table stays as small as the list; a peer that
    // comes back is asked again.
    std::lock_guard icons(iconMutex_);
    // Taken only after the merge, iconMutex_ does not collide with loadIconIfNeccessary, which
    // locks it too. Both tables lose the id together, and erase already returns the next entry,
    // hence the continue past the increment.
    for (auto it = mIconTable.begin(); it != mIconTable.end();) {
      if (!mPeers.count(it->first)) {
        mAskedAs.erase(it->first);
        it = mIconTable.erase(it);
        continue;
      }
      // Only ids in the current Wi-Fi table are collected, since the mark is given to that
      // transport alone.
      if (it->second.mStatus == TpIconStatus::kFailed && wifi.count(it->first)) {
        failedCards.push_back(it->first);
      }
      ++it;
    }
  }
  // Discovery keeps its own mark, which goes when its entry goes; it is given again for a
  // peer that left and came back while its failure is still known here.
  if (!failedCards.empty()) {
    if (auto c = context(SpiderTypeWifi)) {
      for (const auto& id : failedCards) c->setCardFailed(id, true);
    }
  }
  // Requests start outside the locks: an answer may come back before the call returns.
  DeviceInfoRequester requester;
  {
    // The copy keeps the function usable through the loop even if setDeviceInfoRequester replaces
    // it meanwhile.
    std::lock_guard lock(stateMutex_);
    requester = requester_;
  }
  if (requester) {
    for (const auto& peer : toAsk) requester(peer);
  }
}

std::vector<std::shared_ptr<TpPeer>> TpSpider::getDeviceList() {
  refreshDeviceList();
  // Another refresh may run between the rebuild and this lock. The returned pointers share
  // ownership, so the records outlive a later clearing of mPeers.
  std::lock_guard lock(peersMutex_);
  std::vector<std::shared_ptr<TpPeer>> list;
  list.reserve(mPeers.size());
  for (const auto& [id, peer] : mPeers) list.push_back(peer);
  return list;
}

std::shared_ptr<TpPeer> TpSpider::getMyDevice() {
  std::shared_ptr<TpPeer> me;
  if (auto c = context(SpiderTypeWifi)) me = c->getCurDevice();
  if (!me) {
    if (auto c = context(SpiderTypeBluetooth)) me = c->getCurDevice();
  }
  if (!me) return nullptr;
  // Worked out anew on each call; a device without a peer id has its icon path cleared.
  me->setIconPath(me->mPeerId ? TpFileManager().getAvatarPath(*me->mPeerId) : std::nullopt);
  return me;
}

void TpSpider::setDeviceInfoRequester(DeviceInfoRequester requester) {
  std::lock_guard lock(stateMutex_);
  requester_ = std::move(requester);
}

void TpSpider::onGetDeviceInfoAction(int32_t code, const std::shared_ptr<TpDevice>& device,
                                     const std::any& userData) {
  // The requester hands the asked peer id as user data: a failure brings no device back, and a
  // card naming another peer is no card of the asked one.
  const auto* asked = std::any_cast<std::string>(&userData);
  const auto answered = device ? device->getPeerId() : std::nullopt;
  // The asked id takes precedence, so a wrong answer is booked against the peer that was asked.
  // Without a string as user data the answered id stands in, and then only the code can make the
  // card fail.
  const std::optional<std::string> id = asked ? std::optional<std::string>(*asked) : answered;
  if (!id) return;
  const bool failed = code != 0 || !answered || *answered != *id;
  {
    std::lock_guard lock(iconMutex_);
    auto it = mIconTable.find(*id);
    // No entry means the peer left the list or the states were reset since the request; the late
    // answer is dropped and Wi-Fi is not told.
    if (it == mIconTable.end()) return;
    if (failed) {
      it->second.mStatus = TpIconStatus::kFailed;
      ++it->second.mRetryCount;
    } else {
      // The failure count is left as it was, so it still shows earlier failures after a success.
      it->second.mStatus = TpIconStatus::kReceived;
    }
  }
  if (auto c = context(SpiderTypeWifi)) c->setCardFailed(*id, failed);
}

// Returns a copy, so the caller needs no lock; nullopt means no request is on record for that id.
std::optional<TpIconStatus> TpSpider::iconStatus(const std::string& peerId) const {
  std::lock_guard lock(iconMutex_);
  auto it = mIconTable.find(peerId);
  if (it == mIconTable.end()) return std::nullopt;
  return it->second;
}

void TpSpider::setDeviceName(const std::string& name) {
  std::lock_guard lock(stateMutex_);
  mDeviceName = name;
}

void TpSpider::setOsVersion(const std::string& os, const std::string& ui) {
  std::lock_guard lock(stateMutex_);
  mOsVersion = os;
  mUiVersion = ui;
}

}  // namespace tw
