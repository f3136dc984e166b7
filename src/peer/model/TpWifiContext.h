// Wi-Fi discovery as a transport: forwards to the discovery service. Commands and transfers
// over Wi-Fi go through the HTTP side, not through here.
#pragma once

#include <memory>

#include "peer/model/TpDeviceContext.h"

namespace tw {

class QvSsdpInterface;

class TpWifiContext : public TpDeviceContext {
 public:
  // Over the process's discovery, made on first use.
  static std::shared_ptr<TpWifiContext> defaultWifiContext();
  explicit TpWifiContext(std::shared_ptr<QvSsdpInterface> ssdp);

  std::shared_ptr<TpPeer> getCurDevice() override;
  void startDiscover() override;
  void stopDiscover() override;
  TpPeerTable getDeviceList() override;
  void networkStatusChanged() override;
  void ownCardChanged() override;
  void setCardFailed(const std::string& peerId, bool failed) override;

  const std::shared_ptr<QvSsdpInterface>& ssdp() const { return mSsdp; }

 private:
  std::shared_ptr<QvSsdpInterface> mSsdp;
};

}  // namespace tw
