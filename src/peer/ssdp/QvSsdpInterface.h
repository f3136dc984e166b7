// Wi-Fi discovery as one object: the sender with the own record, the receiver with the peer
// table, and the own device card.
#pragma once

#include <memory>

#include "peer/model/TpPeer.h"
#include "peer/ssdp/DevicePlatform.h"
#include "peer/ssdp/QvSsdpClient.h"
#include "peer/ssdp/QvSsdpServer.h"
#include "peer/ssdp/SsdpSocket.h"
#include "rt/Clock.h"

namespace tw {

class QvSsdpInterface {
 public:
  static constexpr int kBurst = 3;  // datagrams of each kind per start or stop

  struct Options {
    std::shared_ptr<DevicePlatform> platform;  // the system's when null
    SsdpSocket::Sender send = SsdpSocket::send;
    SsdpSocket::Opener open = SsdpSocket::openGroupReceiver;
    bool startReceiver = true;  // tests drive the receiver by hand
    double retrySeconds = 3.0;
    std::shared_ptr<rt::Clock> clock = rt::systemClock();
  };

  // The process's discovery, set up on the first call; nothing is sent until startDiscover.
  static std::shared_ptr<QvSsdpInterface> instance();
  // A discovery of its own (tests).
  static std::shared_ptr<QvSsdpInterface> create(Options options);

  explicit QvSsdpInterface(Options options);
  QvSsdpInterface(const QvSsdpInterface&) = delete;
  QvSsdpInterface& operator=(const QvSsdpInterface&) = delete;

  // Refreshes the own record, empties the table, has the receiver open its socket anew, then
  // three times an alive and a search.
  void startDiscover();
  // Three byebyes. The receiver keeps hearing and answering.
  void stopDiscover();
  // One alive and one search, for screens that want fresh answers.
  void sendRequsetPacket();
  // Tells the receiver that the network changed, so that one without a socket tries again.
  void networkStatusChanged();

  TpPeerTable getDeviceList() const { return svr_->getDeviceList(); }
  // The own card, built once from the record as it was at set-up.
  std::shared_ptr<TpPeer> getCurDevice() const { return tpcurPeer_; }
  QvSsdpClient& cle() { return *cle_; }
  QvSsdpServer& svr() { return *svr_; }

 private:
  std::unique_ptr<QvSsdpServer> svr_;
  std::unique_ptr<QvSsdpClient> cle_;
  std::shared_ptr<TpPeer> tpcurPeer_;
};

}  // namespace tw
