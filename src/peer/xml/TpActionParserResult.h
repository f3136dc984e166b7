#pragma once

#include <cstdint>
#include <memory>

#include "peer/model/TpPeer.h"
#include "peer/xml/TpSendFileGroup.h"

namespace tw {

// What a received command is.
class TpActionParserResult {
 public:
  static constexpr int32_t kTypeOther = 0;
  static constexpr int32_t kTypeDeviceInfo = 1;
  static constexpr int32_t kTypeSendFile = 2;

  int32_t mType = kTypeOther;
  // The object of the command: the sender's card for type 1, the files for type 2.
  std::shared_ptr<TpPeer> mPeer;
  std::shared_ptr<TpSendFileGroup> mGroup;
};

}  // namespace tw
