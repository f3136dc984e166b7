/*
 * Ties the discovery sender, the receiver and the network watcher together and keeps the own card
 * in step with the own record. The constructor fills the record and hands it to the receiver
 * before either the receiver or the watcher starts. Starting discovery, a changed card and a
 * changed network each refill the record; the watcher's other callback, maintain(), prunes peers
 * and repeats the announcement. mutex_ guards the card, the running flag and the next refresh
 * time.
 */
#include "peer/ssdp/QvSsdpInterface.h"

#include <mutex>

#include "peer/model/HTTPTools.h"
#include "rt/Log.h"
#include "rt/Utf8.h"

namespace tw {

namespace {

std::shared_ptr<TpPeer> cardFrom(const _COOKIE& c) {
  auto card = TpPeer::init();
  card->mPeerId = std::string(cookieField(c.peer_id));
  std::string name = HTTPTools::base64DataFromString(cookieField(c.device_name));
  // A name that is not valid UTF-8 is dropped, and the card keeps what init() gave it.
  if (rt::isValidUtf8(name)) card->mDeviceName = std::move(name);
  card->mIp = std::string(cookieField(c.tw_ip));
  card->mPort = std::string(cookieField(c.tw_port));
  card->mOsVersion = std::string(cookieField(c.os_version));
  card->mUiVersion = std::string(cookieField(c.sw_version));
  return card;
}

// The card still stands for the record when it has the record's address and peer id.
bool sameNetworkIdentity(const _COOKIE& c, const TpPeer& card) {
  // A missing value counts as an empty field, so a device without an address still matches its
  // record.
  return card.mIp.value_or("") == cookieField(c.tw_ip) &&
         card.mPeerId.value_or("") == cookieField(c.peer_id);
}

}  // namespace

std::shared_ptr<QvSsdpInterface> QvSsdpInterface::instance() {
  static std::once_flag once;
  static std::shared_ptr<QvSsdpInterface> shared;
  std::call_once(once, [] { shared = create(Options{}); });
  return shared;
}

std::shared_ptr<QvSsdpInterface> QvSsdpInterface::create(Options options) {
  return std::make_shared<QvSsdpInterface>(std::move(options));
}

QvSsdpInterface::QvSsdpInterface(Options options) : clock_(options.clock) {
  if (!options.platform) options.platform = DevicePlatform::systemPlatform();
  cle_ = std::make_unique<QvSsdpClient>(options.platform, options.send);
  cle_->initCookieWithDeviceName();
  svr_ = std::make_unique<QvSsdpServer>(
      QvSsdpServer::Options{options.open, options.send, options.retrySeconds, options.clock});
  const _COOKIE own = cle_->cookie();
  svr_->initwithCookie(own);
  tpcurPeer_ = cardFrom(own);
  // Without the receiver no watcher is made either, so nothing here calls maintain().
  if (options.startReceiver) {
    svr_->start();
    rt::NetWatcher::Options watch;
    watch.open = options.watch;
    watcher_ = std::make_unique<rt::NetWatcher>(
        watch, [this] { networkStatusChanged(); }, [this] { maintain(); });
    watcher_->start();
  }
}

QvSsdpInterface::~QvSsdpInterface() {
  watcher_.reset();  // its calls reach into the sender and the receiver
  svr_->shutdown();
}

std::shared_ptr<TpPeer> QvSsdpInterface::getCurDevice() const {
  std::lock_guard lock(mutex_);
  // Changes put a new card in place instead of editing this one, so a card already handed out
  // keeps its values.
  return tpcurPeer_;
}

// The caller holds mutex_. UDP may lose datagrams, so the pair is sent kBurst times.
void QvSsdpInterface::announceLocked() {
  for (int i = 0; i < kBurst; ++i) {
    cle_->sendOnlinePacket();
    cle_->sendRequestPacket();
  }
  nextRefresh_ = clock_->now() + kRefreshSeconds;
}

void QvSsdpInterface::startDiscover() {
  std::lock_guard lock(mutex_);
  // This clears controlMark, so the mark can only be set after it.
  cle_->initCookieWithDeviceName();
  const _COOKIE own = cle_->cookie();
  // A card that a network change has not caught up with yet takes the new address here.
  if (!sameNetworkIdentity(own, *tpcurPeer_)) tpcurPeer_ = cardFrom(own);
  svr_->initwithCookie(own);
  announceLocked();
  running_ = true;
  // The receiver has already opened its new socket; asking again would close it on the answers
  // now on their way.
  cle_->controlMark = 1;
}

void QvSsdpInterface::stopDiscover() {
  std::lock_guard lock(mutex_);
  running_ = false;
  cle_->controlMark = 0;
  for (int i = 0; i < kBurst; ++i) cle_->sendOfflinePacket();
}

void QvSsdpInterface::sendRequsetPacket() {
  cle_->sendOnlinePacket();
  cle_->sendRequestPacket();
}

void QvSsdpInterface::ownCardChanged() {
  std::lock_guard lock(mutex_);
  // Refilling the record clears the mark, so it is saved here and put back.
  const int mark = cle_->controlMark;
  cle_->initCookieWithDeviceName();
  cle_->controlMark = mark;
  const _COOKIE own = cle_->cookie();
  // Replaced without comparing: a new nick name leaves address and peer id alone, and
  // sameNetworkIdentity would miss it.
  tpcurPeer_ = cardFrom(own);
  svr_->updateOwnCard(own);
  if (running_) announceLocked();
}

void QvSsdpInterface::networkStatusChanged() {
  // Comes before the comparison, so the receiver hears of changes that leave the own address as it
  // was.
  svr_->networkChanged();
  std::lock_guard lock(mutex_);
  const int mark = cle_->controlMark;
  cle_->initCookieWithDeviceName();
  cle_->controlMark = mark;  // refilling is no stop
  const _COOKIE own = cle_->cookie();
  if (sameNetworkIdentity(own, *tpcurPeer_)) return;
  // setCookieField always leaves a closing NUL, so data() can go to %s.
  rt::logf("own address now \"%s\", peer id \"%s\"", cookieField(own.tw_ip).data(),
           cookieField(own.peer_id).data());
  tpcurPeer_ = cardFrom(own);
  svr_->initwithCookie(own);
  if (running_) announceLocked();
}

void QvSsdpInterface::maintain() {
  svr_->pruneExpired();
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    due = running_ && clock_->now() >= nextRefresh_;
    // Booked under the lock, so a second call cannot find the same round due.
    if (due) nextRefresh_ = clock_->now() + kRefreshSeconds;
  }
  // Sent after the lock is released, so getCurDevice() does not wait for the sockets.
  if (due) sendRequsetPacket();
}

}  // namespace tw
