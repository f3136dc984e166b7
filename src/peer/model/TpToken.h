// The id of one outgoing action inside this device: the peer id, the time and a random number.
// It never goes on the wire.
#pragma once

#include <string>
#include <string_view>

namespace tw {

class TpToken {
 public:
  static TpToken initWithPeerId(std::string_view peerId);

  std::string mTransId;
};

}  // namespace tw
