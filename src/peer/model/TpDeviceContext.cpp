/*
 * Gives out one shared transport per factory number. Wi-Fi comes from its own accessor, Bluetooth
 * from a slot that stays null until a context is registered.
 */
#include "peer/model/TpDeviceContext.h"

#include <mutex>

#include "peer/model/TpWifiContext.h"

namespace tw {

namespace {

std::mutex& blueToothMutex() {
  static std::mutex m;
  return m;
}
// Callers hold blueToothMutex while they use this, because the reference is to the slot itself.
std::shared_ptr<TpDeviceContext>& blueToothContext() {
  static std::shared_ptr<TpDeviceContext> context;
  return context;
}

}  // namespace

std::shared_ptr<TpDeviceContext> TpDeviceContext::getContextByType(unsigned type) {
  if (type == kWifiContext) return TpWifiContext::defaultWifiContext();
  if (type == kBlueToothContext) {
    std::lock_guard lock(blueToothMutex());
    return blueToothContext();
  }
  return nullptr;
}

void TpDeviceContext::setBlueToothContext(std::shared_ptr<TpDeviceContext> context) {
  std::lock_guard lock(blueToothMutex());
  blueToothContext() = std::move(context);
}

}  // namespace tw
