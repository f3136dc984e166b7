/*
 * Turns an answer code into an accept or reject command for the device, at most once. The first
 * call claims the answer under the lock and sends after releasing it; later calls get false.
 */
#include "peer/bluetooth/BPSession.h"

#include "peer/bluetooth/BlueTooth.h"
#include "peer/bluetooth/Device.h"

namespace tw {

BPSession::BPSession(std::weak_ptr<BlueTooth> blueT, std::weak_ptr<Device> device)
    : mBlueT(std::move(blueT)), mDevice(std::move(device)) {}

bool BPSession::responseToConntectionWithCode(int32_t code, const std::optional<std::string>&) {
  {
    std::lock_guard lock(mMutex);
    if (mAnswered) return false;
    mAnswered = true;
  }
  auto blueT = mBlueT.lock();
  auto device = mDevice.lock();
  if (!blueT || !device) return true;
  if (code == 200) {
    blueT->sendAcceptFileCommand(device);
  } else if (code == 400) {
    blueT->sendRejectFileCommand(device);
  }
  return true;
}

}  // namespace tw
