/*
 * Registers and looks up transports by device type, with one mutex guarding both maps so that
 * different threads may do either.
 */
#include "peer/task/TpTransports.h"

namespace tw {

std::shared_ptr<TpTransports> TpTransports::shared() {
  // A caller that keeps the returned pointer holds the table alive past static destruction.
  static const auto table = std::make_shared<TpTransports>();
  return table;
}

void TpTransports::setFileSender(int32_t deviceType, std::shared_ptr<ITpFileSender> sender) {
  std::lock_guard lock(mMutex);
  if (sender) {
    mSenders[deviceType] = std::move(sender);
  } else {
    // Null unregisters the type, so a stored sender is never null.
    mSenders.erase(deviceType);
  }
}

std::shared_ptr<ITpFileSender> TpTransports::fileSender(int32_t deviceType) const {
  std::lock_guard lock(mMutex);
  auto it = mSenders.find(deviceType);
  return it == mSenders.end() ? nullptr : it->second;
}

void TpTransports::setReceiveCanceller(std::weak_ptr<ITpReceiveCanceller> canceller,
                                       int32_t deviceType) {
  std::lock_guard lock(mMutex);
  mCancellers[deviceType] = std::move(canceller);
}

std::shared_ptr<ITpReceiveCanceller> TpTransports::receiveCanceller(int32_t deviceType) const {
  std::lock_guard lock(mMutex);
  auto it = mCancellers.find(deviceType);
  // An expired canceller reads as null, just like an unregistered one; its entry stays until
  // replaced.
  return it == mCancellers.end() ? nullptr : it->second.lock();
}

}  // namespace tw
