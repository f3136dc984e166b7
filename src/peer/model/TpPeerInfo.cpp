#include "peer/model/TpPeerInfo.h"

#include "peer/model/HTTPTools.h"

namespace tw {

std::shared_ptr<TpPeer> TpPeerInfo::createPeerFromCookies(std::optional<std::string_view> header) {
  if (!header) return nullptr;
  // Only the names this reader knows count; the last of each wins, as in the table reader.
  TpFieldTable known;
  for (auto& [name, value] : HTTPTools::cookieTokens(*header)) {
    if (name == "ip" || name == "tw_port" || name == "tw_auth" || name == "peer_id" ||
        name == "device_name" || name == "os_version" || name == "sw_version" ||
        name == "product_id") {
      known[name] = std::move(value);
    }
  }
  auto peer = TpPeer::initWithFields(known);
  if (!peer->mPeerId) return nullptr;
  peer->setDeviceType(TpDevice::TpDeviceTypeUnset);  // the caller decides
  return peer;
}

}  // namespace tw
