/*
 * Passes each call on to the discovery object it was given. It adds no state or lock, so call
 * order and thread rules are those of that object.
 */
#include "peer/model/TpWifiContext.h"

#include <mutex>

#include "peer/ssdp/QvSsdpInterface.h"

namespace tw {

std::shared_ptr<TpWifiContext> TpWifiContext::defaultWifiContext() {
  static std::once_flag once;
  static std::shared_ptr<TpWifiContext> shared;
  // Threads that ask at the same moment wait here and all get the one context.
  std::call_once(once,
                 [] { shared = std::make_shared<TpWifiContext>(QvSsdpInterface::instance()); });
  return shared;
}

TpWifiContext::TpWifiContext(std::shared_ptr<QvSsdpInterface> ssdp) : mSsdp(std::move(ssdp)) {}

std::shared_ptr<TpPeer> TpWifiContext::getCurDevice() { return mSsdp->getCurDevice(); }
void TpWifiContext::startDiscover() { mSsdp->startDiscover(); }
void TpWifiContext::stopDiscover() { mSsdp->stopDiscover(); }
TpPeerTable TpWifiContext::getDeviceList() { return mSsdp->getDeviceList(); }
void TpWifiContext::networkStatusChanged() { mSsdp->networkStatusChanged(); }
void TpWifiContext::ownCardChanged() { mSsdp->ownCardChanged(); }
// Goes past the discovery object straight to its receiver.
void TpWifiContext::setCardFailed(const std::string& peerId, bool failed) {
  mSsdp->svr().setCardFailed(peerId, failed);
}

}  // namespace tw
