// What a transport offers for finding devices.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace tw {

class TpPeer;
using TpPeerTable = std::map<std::string, std::shared_ptr<TpPeer>>;

class ITpDiscovering {
 public:
  virtual ~ITpDiscovering() = default;
  virtual std::shared_ptr<TpPeer> getCurDevice() = 0;
  virtual void startDiscover() = 0;
  virtual void stopDiscover() = 0;
  virtual TpPeerTable getDeviceList() = 0;
};

}  // namespace tw
