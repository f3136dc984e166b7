// A peer session that only records what is sent, for the message layer's tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "peer/bluetooth/PeerSession.h"

namespace tw::test {

// Every send succeeds, and nothing is passed on. The delegate is dropped, so no peer state or
// connection request is ever reported, and a test must act as the other side itself.
class RecordingPeerSession : public PeerSession {
 public:
  const std::string& peerID() const override { return mId; }
  std::string displayNameForPeer(const std::string& peer) const override { return peer; }
  void setDelegate(Delegate*) override {}
  // Kept in a public member, so a test can call it to play an arriving unit.
  void setDataReceiveHandler(DataReceiveHandler handler) override { handler_ = std::move(handler); }
  void setDisconnectTimeout(double) override {}
  void setAvailable(bool) override {}
  void connectToPeer(const std::string&, double) override {}
  void acceptConnectionFromPeer(const std::string&) override {}
  void disconnectFromAllPeers() override {}
  bool sendData(std::string_view unit, const std::vector<std::string>& peers) override {
    // A unit sent to two peers gives two entries. The bytes are copied because the view may not
    // outlive the call.
    for (const auto& p : peers) sent.emplace_back(p, std::string(unit));
    return true;
  }

  std::vector<std::pair<std::string, std::string>> sent;  // (peer, unit)
  DataReceiveHandler handler_;

 private:
  std::string mId = "self";
};

}  // namespace tw::test
