// The discovery receiver: a thread of its own that hears the group on port 2012, keeps the
// table of peers by id, and answers searches. It never gives up: when the socket cannot be
// opened (no network yet, a network change) it tries again on the next network change and
// every few seconds. An entry lives as long as the max-age of the announcement that stored it
// says, and the table is bounded: when it is full, a peer whose card could not be fetched
// makes room for a newcomer.
//
// Any host on the network can send any text, so what a datagram says about addresses is not
// believed: a peer is reached at the address its datagram came from, a search is answered to
// that address, an address holds one entry, an id already heard from another address moves
// only once that address has gone quiet or failed to give its card, and only its own address
// can say a peer leaves.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer/model/ITpDiscovering.h"
#include "peer/model/TpPeer.h"
#include "peer/ssdp/Cookie.h"
#include "peer/ssdp/PacketTransfor.h"
#include "peer/ssdp/QvSsdpListener.h"
#include "peer/ssdp/SsdpSocket.h"
#include "rt/Clock.h"

namespace tw {

class QvSsdpServer {
 public:
  static constexpr size_t kMaxPeers = 256;
  static constexpr size_t kStackSize = size_t{1} << 20;

  struct Options {
    SsdpSocket::Opener open = SsdpSocket::openGroupReceiver;
    SsdpSocket::Sender send = SsdpSocket::send;
    double retrySeconds = 3.0;  // between attempts while the socket cannot be opened
    std::shared_ptr<rt::Clock> clock = rt::systemClock();  // ages the entries
  };
  // An announcement's max-age is held to this range, so that a forged one cannot keep its
  // entry for good; one without max-age lives as long as an alive.
  static constexpr int kMinMaxAge = 1;
  static constexpr int kMaxMaxAge = 3600;
  // A peer still on its address announces itself every minute; an id not heard from its
  // address for this long may be taken by another address (the peer moved).
  static constexpr double kAddressHoldSeconds = 180;

  explicit QvSsdpServer(Options options);
  ~QvSsdpServer();  // ends and joins the receiver thread
  QvSsdpServer(const QvSsdpServer&) = delete;
  QvSsdpServer& operator=(const QvSsdpServer&) = delete;

  // Takes `cookie` as the receiver's own record (all but product_id), empties the table and
  // has the loop open its socket anew. While the loop runs this waits (up to a second) for the
  // new socket, so that answers to searches sent right after are not lost with the old one.
  void initwithCookie(const _COOKIE& cookie);
  // Takes `cookie` as the own record (all but product_id) for the answers from now on, keeping
  // the table and the socket: the own card changed, not the network.
  void updateOwnCard(const _COOKIE& cookie);
  // Starts the receiver thread (once) and waits, up to a second, for its first socket.
  void start();
  // Ends the loop and joins its thread (process end and tests).
  void shutdown();
  // The network changed: a receiver without a socket tries again now.
  void networkChanged();

  // The receive loop; returns after shutdown().
  void startSsdpServerReciver();
  // Handles one received datagram of `len` bytes from `source`, the dotted address it came
  // from (what the loop does with each).
  void handleDatagram(const char* data, size_t len, const std::string& source);

  // Sends the answer to a search, composed by `writer`, to ip:port; 0 when it went out.
  int sendSsdpInfoRequest(const PacketTransfor& writer, const std::string& ip, uint16_t port,
                          const std::string& interfaceIp);

  // The entries whose max-age has not run out.
  TpPeerTable getDeviceList() const;
  // Removes the entries whose max-age has run out, each told to the listener as removed.
  void pruneExpired();
  // The registry's word on a peer's card: an entry whose card could not be fetched is the
  // first to make room when the table is full. Kept until the entry goes.
  void setCardFailed(const std::string& peerId, bool failed);
  bool isListening() const { return listening_.load(); }
  void setListener(std::weak_ptr<QvSsdpListener> listener);
  // One more listener besides the one set: the engine's own, next to a caller's.
  void addListener(std::weak_ptr<QvSsdpListener> listener);

  // A peer from a parsed descriptor: name and id fall back to the ip when empty or not UTF-8.
  static std::shared_ptr<TpPeer> makeTpPeerByCookie(const _COOKIE& cookie);

  std::atomic<int> controlMark{0};  // 1: open the socket anew before the next receive

 private:
  std::vector<std::shared_ptr<QvSsdpListener>> listeners() const;
  struct Entry {
    std::shared_ptr<TpPeer> peer;
    double seenAt = 0;
    double expiresAt = 0;
    bool cardFailed = false;
  };
  void drop(const std::string& source, const std::string& reason);
  // Under tableMutex_: erases the expired entries, their ids appended to `gone`.
  void eraseExpiredLocked(double now, std::vector<std::string>* gone);
  // Under tableMutex_: erases the expired entries; then, when the table is still full, the
  // longest-unseen entry whose card failed. True when there is room for one more.
  bool makeRoomLocked(double now, std::vector<std::string>* gone);
  void told(const std::vector<std::string>& gone);
  void wake();
  bool reopen(int* fd);

  const Options options_;
  mutable std::mutex tableMutex_;  // the table and the own record
  std::map<std::string, Entry> dictionary_;
  _COOKIE cookie_{};
  PacketTransfor ptf_;

  mutable std::mutex listenerMutex_;
  std::weak_ptr<QvSsdpListener> listener_;
  std::vector<std::weak_ptr<QvSsdpListener>> moreListeners_;

  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> retryNow_{false};
  std::atomic<bool> listening_{false};
  bool attempted_ = false;  // loop thread only
  std::mutex rebindMutex_;
  std::condition_variable rebindDone_;
  uint64_t rebindsAsked_ = 0;
  uint64_t rebindsMade_ = 0;
  bool firstOpenDone_ = false;
  std::atomic<bool> looping_{false};
  std::atomic<std::thread::id> loopThread_{};
  std::mutex threadMutex_;
  bool threadStarted_ = false;
  pthread_t thread_{};
};

}  // namespace tw
