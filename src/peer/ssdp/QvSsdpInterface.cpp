#include "peer/ssdp/QvSsdpInterface.h"

#include <mutex>

#include "peer/model/HTTPTools.h"
#include "rt/Utf8.h"

namespace tw {

namespace {

std::shared_ptr<TpPeer> cardFrom(const _COOKIE& c) {
  auto card = TpPeer::init();
  card->mPeerId = std::string(cookieField(c.peer_id));
  std::string name = HTTPTools::base64DataFromString(cookieField(c.device_name));
  if (rt::isValidUtf8(name)) card->mDeviceName = std::move(name);
  card->mIp = std::string(cookieField(c.tw_ip));
  card->mPort = std::string(cookieField(c.tw_port));
  card->mOsVersion = std::string(cookieField(c.os_version));
  card->mUiVersion = std::string(cookieField(c.sw_version));
  return card;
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

QvSsdpInterface::QvSsdpInterface(Options options) {
  if (!options.platform) options.platform = DevicePlatform::systemPlatform();
  cle_ = std::make_unique<QvSsdpClient>(options.platform, options.send);
  cle_->initCookieWithDeviceName();
  svr_ = std::make_unique<QvSsdpServer>(
      QvSsdpServer::Options{options.open, options.send, options.retrySeconds, options.clock});
  const _COOKIE own = cle_->cookie();
  svr_->initwithCookie(own);
  tpcurPeer_ = cardFrom(own);
  if (options.startReceiver) svr_->start();
}

void QvSsdpInterface::startDiscover() {
  cle_->initCookieWithDeviceName();
  svr_->initwithCookie(cle_->cookie());
  for (int i = 0; i < kBurst; ++i) {
    cle_->sendOnlinePacket();
    cle_->sendRequestPacket();
  }
  // The receiver has already opened its new socket; asking again would close it on the answers
  // now on their way.
  cle_->controlMark = 1;
}

void QvSsdpInterface::stopDiscover() {
  cle_->controlMark = 0;
  for (int i = 0; i < kBurst; ++i) cle_->sendOfflinePacket();
}

void QvSsdpInterface::sendRequsetPacket() {
  cle_->sendOnlinePacket();
  cle_->sendRequestPacket();
}

void QvSsdpInterface::networkStatusChanged() { svr_->networkChanged(); }

}  // namespace tw
