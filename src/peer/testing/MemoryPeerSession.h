// A peer session inside one process, for tests: sessions joined to one network see each
// other, connect and exchange units through the network's run loop (usually on a manual
// clock). The network can delay every event, hold peers' state changes back to be released
// in any order, or drop them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "peer/bluetooth/PeerSession.h"

namespace tw {

namespace rt {
class RunLoop;
class Timer;
}  // namespace rt

class MemoryPeerSession;

class MemoryPeerNetwork : public std::enable_shared_from_this<MemoryPeerNetwork> {
 public:
  explicit MemoryPeerNetwork(std::shared_ptr<rt::RunLoop> loop);

  std::shared_ptr<MemoryPeerSession> join(std::string peerId, std::string displayName);

  double delay = 0.0;        // seconds before any event or unit arrives
  bool switchedOff = false;  // sessions fail as a radio that is off does
  bool holdStates = false;   // state changes wait in held() until released
  struct HeldState {
    std::string to, peer;
    PeerSession::PeerState state;
  };
  std::vector<HeldState>& held() { return mHeld; }
  void release(size_t index);  // delivers one held state change now
  void dropHeld() { mHeld.clear(); }
  // The peer leaves without a word: after each other side's disconnect time-out it is
  // reported disconnected there.
  void vanish(const std::string& peerId);

 private:
  friend class MemoryPeerSession;
  void deliver(std::function<void()> fn);
  void state(const std::string& to, const std::string& peer, PeerSession::PeerState state);
  MemoryPeerSession* find(const std::string& peerId) const;

  std::shared_ptr<rt::RunLoop> mLoop;
  std::map<std::string, MemoryPeerSession*> mSessions;
  std::vector<HeldState> mHeld;
};

class MemoryPeerSession : public PeerSession {
 public:
  MemoryPeerSession(std::shared_ptr<MemoryPeerNetwork> network, std::string peerId,
                    std::string displayName);
  ~MemoryPeerSession() override;

  const std::string& peerID() const override { return mId; }
  std::string displayNameForPeer(const std::string& peer) const override;
  void setDelegate(Delegate* delegate) override { mDelegate = delegate; }
  void setDataReceiveHandler(DataReceiveHandler handler) override { mHandler = std::move(handler); }
  void setDisconnectTimeout(double seconds) override { mDisconnectTimeout = seconds; }
  void setAvailable(bool available) override;
  void connectToPeer(const std::string& peer, double timeoutSeconds) override;
  void acceptConnectionFromPeer(const std::string& peer) override;
  void disconnectFromAllPeers() override;
  bool sendData(std::string_view unit, const std::vector<std::string>& peers) override;

  bool available() const { return mAvailable; }
  bool connectedTo(const std::string& peer) const { return mConnected.count(peer) > 0; }
  int connectCount(const std::string& peer) const;
  double disconnectTimeout() const { return mDisconnectTimeout; }
  // Delivers a state change of a peer to this session as the platform would (tests).
  void injectState(const std::string& peer, PeerState state);
  void injectUnit(std::string unit, const std::string& peer);

 private:
  friend class MemoryPeerNetwork;
  void dropConnection(const std::string& peer);

  std::weak_ptr<MemoryPeerNetwork> mNetwork;
  const std::string mId;
  const std::string mName;
  Delegate* mDelegate = nullptr;
  DataReceiveHandler mHandler;
  double mDisconnectTimeout = 0.0;
  bool mAvailable = false;
  std::set<std::string> mConnected;
  std::set<std::string> mAsked;  // peers this side asked to connect, not yet answered
  std::map<std::string, int> mConnects;
  std::map<std::string, std::shared_ptr<rt::Timer>> mConnectTimers;
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace tw
