// The reply channel of one command that came over Bluetooth: the engine's answer goes back to
// the device that asked, as "ACFI" (200) or "REFI" (any other code); content is not carried. It may
// be answered later, from the main thread, while the prompt is open.
#pragma once

#include <memory>
#include <mutex>

#include "peer/action/ITpConnection.h"

namespace tw {

class BlueTooth;
class Device;

class BPSession : public ITpConnection {
 public:
  BPSession(std::weak_ptr<BlueTooth> blueT, std::weak_ptr<Device> device);
  bool responseToConntectionWithCode(int32_t code,
                                     const std::optional<std::string>& content) override;

 private:
  std::weak_ptr<BlueTooth> mBlueT;
  std::weak_ptr<Device> mDevice;
  std::mutex mMutex;
  bool mAnswered = false;
};

}  // namespace tw
