// The peer-to-peer session the Bluetooth transport travels on: peers that share a session id
// find each other, connect, and exchange byte units delivered whole and in order. Two kinds
// exist: the rendezvous folder between instances on one machine (RendezvousSession) and the
// in-memory one of the tests (MemoryPeerSession). All calls and callbacks are on the owning
// run loop's thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class PeerSession {
 public:
  // The states a peer goes through, numbered as the platform session numbers them.
  enum PeerState : int {
    kPeerStateAvailable = 0,
    kPeerStateUnavailable = 1,
    kPeerStateConnected = 2,
    kPeerStateDisconnected = 3,
    kPeerStateConnecting = 4,
  };
  // The code of a session that cannot run because the transport is switched off.
  static constexpr int kErrorSwitchedOff = 30509;

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void sessionPeerDidChangeState(PeerSession& session, const std::string& peer,
                                           PeerState state) = 0;
    virtual void sessionDidReceiveConnectionRequest(PeerSession& session,
                                                    const std::string& peer) = 0;
    virtual void sessionConnectionWithPeerFailed(PeerSession& session, const std::string& peer,
                                                 const std::string& error) = 0;
    virtual void sessionDidFail(PeerSession& session, int code, const std::string& error) = 0;
  };
  using DataReceiveHandler = std::function<void(std::string_view unit, const std::string& peer)>;

  virtual ~PeerSession() = default;
  virtual const std::string& peerID() const = 0;  // this side's session peer id
  virtual std::string displayNameForPeer(const std::string& peer) const = 0;
  virtual void setDelegate(Delegate* delegate) = 0;  // not owned; nullptr stops the calls
  virtual void setDataReceiveHandler(DataReceiveHandler handler) = 0;
  virtual void setDisconnectTimeout(double seconds) = 0;
  virtual void setAvailable(bool available) = 0;
  virtual void connectToPeer(const std::string& peer, double timeoutSeconds) = 0;
  virtual void acceptConnectionFromPeer(const std::string& peer) = 0;
  virtual void disconnectFromAllPeers() = 0;
  // Reliable, ordered delivery to each connected peer named; false when none could be reached.
  virtual bool sendData(std::string_view unit, const std::vector<std::string>& peers) = 0;
};

}  // namespace tw
