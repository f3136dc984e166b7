// Builds the sender of an XML command from the request's "Cookie" header.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "peer/model/TpPeer.h"

namespace tw {

class TpPeerInfo {
 public:
  // A new peer, or nullptr when the text is absent or names no peer id. Leaves the device
  // type to the caller and knows no icon. Values are bounded as in TpPeer::initWithFields.
  static std::shared_ptr<TpPeer> createPeerFromCookies(std::optional<std::string_view> header);
};

}  // namespace tw
