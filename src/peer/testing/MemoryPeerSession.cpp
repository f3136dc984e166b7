/*
 * Sessions in one process find each other by id in the network's map and act on one another
 * directly. A connection takes two steps: connectToPeer raises a request at the other side, whose
 * acceptConnectionFromPeer then marks both ends connected. Those marks change at once, while the
 * callbacks and units that follow go through the run loop and look their target up again on
 * arrival. Nothing here locks, so the sessions, the network and the loop belong on one thread.
 */
#include "peer/testing/MemoryPeerSession.h"

#include "rt/RunLoop.h"

namespace tw {

MemoryPeerNetwork::MemoryPeerNetwork(std::shared_ptr<rt::RunLoop> loop) : mLoop(std::move(loop)) {}

std::shared_ptr<MemoryPeerSession> MemoryPeerNetwork::join(std::string peerId,
                                                           std::string displayName) {
  return std::make_shared<MemoryPeerSession>(shared_from_this(), std::move(peerId),
                                             std::move(displayName));
}

// The delay is read when an event is posted, so changing it later leaves events already under way
// alone.
void MemoryPeerNetwork::deliver(std::function<void()> fn) { mLoop->after(delay, std::move(fn)); }

MemoryPeerSession* MemoryPeerNetwork::find(const std::string& peerId) const {
  auto it = mSessions.find(peerId);
  return it == mSessions.end() ? nullptr : it->second;
}

// Holding is decided when the change happens: clearing holdStates later does not send what is
// already held.
void MemoryPeerNetwork::state(const std::string& to, const std::string& peer,
                              PeerSession::PeerState s) {
  if (holdStates) {
    mHeld.push_back({to, peer, s});
    return;
  }
  deliver([weak = weak_from_this(), to, peer, s] {
    auto self = weak.lock();
    if (!self) return;
    if (auto* session = self->find(to)) session->injectState(peer, s);
  });
}

void MemoryPeerNetwork::release(size_t index) {
  if (index >= mHeld.size()) return;
  // Copied and erased before delivery, since the delegate may cause further changes that grow or
  // shrink mHeld. With three held, release(1) delivers the second and the third becomes index 1.
  HeldState h = mHeld[index];
  mHeld.erase(mHeld.begin() + static_cast<long>(index));
  if (auto* session = find(h.to)) session->injectState(h.peer, h.state);
}

void MemoryPeerNetwork::vanish(const std::string& peerId) {
  MemoryPeerSession* gone = find(peerId);
  if (!gone) return;
  gone->mAvailable = false;
  // Both ends are unmarked now, so units still in flight are dropped on arrival. Only peers that
  // were connected are told, and this report bypasses both the delay and holdStates.
  for (const auto& [id, other] : mSessions) {
    if (!other->connectedTo(peerId)) continue;
    other->mConnected.erase(peerId);
    gone->mConnected.erase(id);
    mLoop->after(other->mDisconnectTimeout, [weak = weak_from_this(), to = id, peerId] {
      auto self = weak.lock();
      if (!self) return;
      if (auto* session = self->find(to))
        session->injectState(peerId, PeerSession::kPeerStateDisconnected);
    });
  }
}

MemoryPeerSession::MemoryPeerSession(std::shared_ptr<MemoryPeerNetwork> network, std::string id,
                                     std::string name)
    : mNetwork(network), mId(std::move(id)), mName(std::move(name)) {
  // The map holds a plain pointer and does not own the session; the destructor takes the entry
  // out.
  network->mSessions[mId] = this;
}

MemoryPeerSession::~MemoryPeerSession() {
  *mAlive = false;
  for (auto& [peer, timer] : mConnectTimers) timer->cancel();
  if (auto network = mNetwork.lock()) network->mSessions.erase(mId);
}

std::string MemoryPeerSession::displayNameForPeer(const std::string& peer) const {
  auto network = mNetwork.lock();
  if (!network) return {};
  if (auto* s = network->find(peer)) return s->mName;
  return {};
}

int MemoryPeerSession::connectCount(const std::string& peer) const {
  auto it = mConnects.find(peer);
  return it == mConnects.end() ? 0 : it->second;
}

void MemoryPeerSession::injectState(const std::string& peer, PeerState state) {
  if (mDelegate) mDelegate->sessionPeerDidChangeState(*this, peer, state);
}

void MemoryPeerSession::injectUnit(std::string unit, const std::string& peer) {
  if (mHandler) mHandler(unit, peer);
}

void MemoryPeerSession::setAvailable(bool available) {
  auto network = mNetwork.lock();
  if (!network || available == mAvailable) return;
  if (available && network->switchedOff) {
    // The session stays unavailable, and the failure arrives through the loop. The alive flag is
    // tested first because the callback holds a plain pointer to the session.
    network->deliver([this, alive = mAlive] {
      if (*alive && mDelegate) {
        mDelegate->sessionDidFail(*this, kErrorSwitchedOff, "the transport is switched off");
      }
    });
    return;
  }
  mAvailable = available;
  for (const auto& [id, other] : network->mSessions) {
    if (id == mId || !other->mAvailable) continue;
    if (available) {
      // Told both ways, so a newcomer also learns of the peers that were there before it.
      network->state(id, mId, kPeerStateAvailable);
      network->state(mId, id, kPeerStateAvailable);
    } else {
      // Dropped first, so a connected peer's Disconnected is queued ahead of its Unavailable.
      dropConnection(id);
      network->state(id, mId, kPeerStateUnavailable);
    }
  }
}

void MemoryPeerSession::connectToPeer(const std::string& peer, double timeoutSeconds) {
  auto network = mNetwork.lock();
  if (!network) return;
  ++mConnects[peer];
  mAsked.insert(peer);
  auto* other = network->find(peer);
  if (other && other->mAvailable && mAvailable) {
    network->deliver([weak = std::weak_ptr<MemoryPeerNetwork>(network), peer, me = mId] {
      auto n = weak.lock();
      if (!n) return;
      auto* target = n->find(peer);
      if (target && target->mDelegate)
        target->mDelegate->sessionDidReceiveConnectionRequest(*target, me);
    });
  }
  // Started even when no request could be sent, so an absent peer fails by time-out. Asking again
  // restarts the wait: 10 s asked at 0 and again at 4 fails once, at 14.
  auto& timer = mConnectTimers[peer];
  if (timer) timer->cancel();
  timer = network->mLoop->after(timeoutSeconds, [this, alive = mAlive, peer] {
    // Accepting does not cancel the timer; it removes the peer from mAsked, which makes this a
    // no-op.
    if (!*alive || !mAsked.count(peer)) return;
    mAsked.erase(peer);
    if (mDelegate) mDelegate->sessionConnectionWithPeerFailed(*this, peer, "connect timed out");
  });
}

void MemoryPeerSession::acceptConnectionFromPeer(const std::string& peer) {
  auto network = mNetwork.lock();
  if (!network) return;
  auto* other = network->find(peer);
  if (!other || !other->mAvailable || !mAvailable || mConnected.count(peer)) return;
  // Both ends are marked before either hears Connected, so a delegate can send from that callback.
  // Clearing both requests lets one accept settle two peers that asked each other.
  mConnected.insert(peer);
  other->mConnected.insert(mId);
  other->mAsked.erase(mId);
  mAsked.erase(peer);
  network->state(mId, peer, kPeerStateConnected);
  network->state(peer, mId, kPeerStateConnected);
}

void MemoryPeerSession::dropConnection(const std::string& peer) {
  auto network = mNetwork.lock();
  if (!network || !mConnected.count(peer)) return;
  mConnected.erase(peer);
  if (auto* other = network->find(peer)) other->mConnected.erase(mId);
  network->state(peer, mId, kPeerStateDisconnected);
  network->state(mId, peer, kPeerStateDisconnected);
}

void MemoryPeerSession::disconnectFromAllPeers() {
  // A copy, because dropConnection erases from mConnected during the walk.
  const auto peers = mConnected;
  for (const auto& p : peers) dropConnection(p);
}

bool MemoryPeerSession::sendData(std::string_view unit, const std::vector<std::string>& peers) {
  auto network = mNetwork.lock();
  if (!network) return false;
  // True means at least one listed peer was connected when sending, not that the unit arrived.
  bool any = false;
  for (const auto& p : peers) {
    if (!mConnected.count(p)) continue;
    any = true;
    network->deliver([weak = std::weak_ptr<MemoryPeerNetwork>(network), p, me = mId,
                      bytes = std::string(unit)]() mutable {
      auto n = weak.lock();
      if (!n) return;
      auto* target = n->find(p);
      // The connection is checked again on arrival: a unit whose link was dropped during the delay
      // is lost.
      if (target && target->connectedTo(me)) target->injectUnit(std::move(bytes), me);
    });
  }
  return any;
}

}  // namespace tw
