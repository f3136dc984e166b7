// What the caller of an outgoing action hears. Only device information is reported: sends and
// shares are followed through the states of their files.
#pragma once

#include <any>
#include <cstdint>
#include <memory>

#include "peer/model/TpToken.h"

namespace tw {

class TpDevice;

class ITpResponseActionListener {
 public:
  virtual ~ITpResponseActionListener() = default;
  virtual void onSendFileAction(int32_t /*code*/, const TpToken& /*token*/,
                                const std::any& /*userData*/) {}
  // 0 and the peer's card, or the answer's status and no device.
  virtual void onGetDeviceInfoAction(int32_t /*code*/, const std::shared_ptr<TpDevice>& /*device*/,
                                     const std::any& /*userData*/) {}
  virtual void onShareFileAction(int32_t /*code*/, const std::any& /*userData*/) {}
};

}  // namespace tw
