// Wi-Fi discovery as one object: the sender with the own record, the receiver with the peer
// table, and the own device card. It watches the interfaces itself: when the network comes up
// or the own address changes, the card and the record are refreshed and, while discovery
// runs, announced at once. While it runs it also announces and searches again every
// kRefreshSeconds, so that its entry at other peers never outlives its max-age.
#pragma once

#include <memory>
#include <mutex>

#include "peer/model/TpPeer.h"
#include "peer/ssdp/DevicePlatform.h"
#include "peer/ssdp/QvSsdpClient.h"
#include "peer/ssdp/QvSsdpServer.h"
#include "peer/ssdp/SsdpSocket.h"
#include "rt/Clock.h"
#include "rt/NetWatcher.h"

namespace tw {

class QvSsdpInterface {
 public:
  static constexpr int kBurst = 3;  // datagrams of each kind per start or stop
  // Well inside the shortest max-age sent (the answer's), so peers keep their entry of us.
  static constexpr double kRefreshSeconds = 60;

  struct Options {
    std::shared_ptr<DevicePlatform> platform;  // the system's when null
    SsdpSocket::Sender send = SsdpSocket::send;
    SsdpSocket::Opener open = SsdpSocket::openGroupReceiver;
    rt::NetWatcher::Opener watch = rt::NetWatcher::openNetlink;
    bool startReceiver = true;  // tests drive the receiver and the upkeep by hand
    double retrySeconds = 3.0;
    std::shared_ptr<rt::Clock> clock = rt::systemClock();
  };

  // The process's discovery, set up on the first call; nothing is sent until startDiscover.
  static std::shared_ptr<QvSsdpInterface> instance();
  // A discovery of its own (tests).
  static std::shared_ptr<QvSsdpInterface> create(Options options);

  explicit QvSsdpInterface(Options options);
  ~QvSsdpInterface();  // ends the watcher and the receiver
  QvSsdpInterface(const QvSsdpInterface&) = delete;
  QvSsdpInterface& operator=(const QvSsdpInterface&) = delete;

  // Refreshes the own record, empties the table, has the receiver open its socket anew, then
  // three times an alive and a search.
  void startDiscover();
  // Three byebyes. The receiver keeps hearing and answering.
  void stopDiscover();
  // One alive and one search, for screens that want fresh answers.
  void sendRequsetPacket();
  // The network changed (the watcher calls it; so may anyone who hears of a change). A
  // receiver without a socket tries again; when the own address or peer id changed, the card
  // is rebuilt, the receiver takes the new record (its table emptied, its socket opened
  // anew) and, while discovery runs, the new record is announced at once.
  void networkStatusChanged();
  // The nick name changed: the own record and card take it, and a running discovery
  // announces it at once, so peers show the new name without waiting for the next refresh.
  void ownCardChanged();
  // Periodic upkeep: expired entries go, and a running discovery refreshes its announcement
  // when it is due.
  void maintain();

  TpPeerTable getDeviceList() const { return svr_->getDeviceList(); }
  // The own card: built at set-up from the record, and again when the network gives the
  // record a new address or peer id (a new nick name alone waits for that).
  std::shared_ptr<TpPeer> getCurDevice() const;
  QvSsdpClient& cle() { return *cle_; }
  QvSsdpServer& svr() { return *svr_; }

 private:
  void announceLocked();

  const std::shared_ptr<rt::Clock> clock_;
  std::unique_ptr<QvSsdpServer> svr_;
  std::unique_ptr<QvSsdpClient> cle_;
  mutable std::mutex mutex_;  // start, stop and network refresh, one at a time; the card
  std::shared_ptr<TpPeer> tpcurPeer_;
  bool running_ = false;
  double nextRefresh_ = 0;
  std::unique_ptr<rt::NetWatcher> watcher_;
};

}  // namespace tw
