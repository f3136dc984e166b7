// The base of a transport (Wi-Fi discovery, the Bluetooth session). Its operations do nothing
// here. The Bluetooth transport registers its context when it exists; until then the factory
// has none to give.
#pragma once

#include <memory>
#include <string>

#include "peer/model/ITpDiscovering.h"

namespace tw {

class TpDeviceContext : public ITpDiscovering {
 public:
  // Factory numbers, which differ from device types and from the registry's mask bits.
  enum ContextType : unsigned { kBlueToothContext = 0, kWifiContext = 1 };

  std::shared_ptr<TpPeer> getCurDevice() override { return nullptr; }
  void startDiscover() override {}
  void stopDiscover() override {}
  TpPeerTable getDeviceList() override { return {}; }
  // The network changed (the Wi-Fi receiver uses it to retry a socket it could not open).
  virtual void networkStatusChanged() {}
  // The own nick name or avatar changed; transports that announce the own card do it anew.
  virtual void ownCardChanged() {}
  // The registry's word on whether the card of a listed peer could be fetched.
  virtual void setCardFailed(const std::string& /*peerId*/, bool /*failed*/) {}

  // 1: the Wi-Fi context; 0: the registered Bluetooth context, if any; anything else: none.
  static std::shared_ptr<TpDeviceContext> getContextByType(unsigned type);
  // The Bluetooth transport hands in its shared context here (nullptr removes it).
  static void setBlueToothContext(std::shared_ptr<TpDeviceContext> context);
};

}  // namespace tw
