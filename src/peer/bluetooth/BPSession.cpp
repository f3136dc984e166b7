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
  // Every command gets exactly one answer, or the asker would pair later answers with it:
  // whatever is not an acceptance goes back as a refusal.
  if (code == 200) {
    blueT->sendAcceptFileCommand(device);
  } else {
    blueT->sendRejectFileCommand(device);
  }
  return true;
}

}  // namespace tw
