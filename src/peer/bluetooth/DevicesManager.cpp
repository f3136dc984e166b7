/*
 * Keeps the shared device list under one mutex, with the session peer id as each entry's identity.
 * Lookups scan the list and hand out shared pointers, so a device outlives its removal while
 * someone holds it.
 */
#include "peer/bluetooth/DevicesManager.h"

#include <algorithm>

#include "peer/bluetooth/Device.h"

namespace tw {

std::vector<std::shared_ptr<Device>> DevicesManager::sortedDevices() const {
  std::lock_guard lock(mMutex);
  return mDevices;
}

bool DevicesManager::addDevice(const std::shared_ptr<Device>& device) {
  std::lock_guard lock(mMutex);
  if (!device || mDevices.size() >= kMaxDevices) return false;
  for (const auto& d : mDevices) {
    if (*d == *device) return false;
  }
  mDevices.push_back(device);
  // Devices without a name sort first, as an empty one. A name learned later moves its device only
  // at the next successful add.
  std::stable_sort(mDevices.begin(), mDevices.end(), [](const auto& a, const auto& b) {
    return a->deviceName.value_or("") < b->deviceName.value_or("");
  });
  return true;
}

void DevicesManager::removeDevice(const std::shared_ptr<Device>& device) {
  std::lock_guard lock(mMutex);
  if (!device) return;
  std::erase_if(mDevices, [&](const auto& d) { return *d == *device; });
}

void DevicesManager::cleanDevice() {
  std::lock_guard lock(mMutex);
  // Holders of a removed device then see it as disconnected, and DataHandler sends it nothing
  // more.
  for (const auto& d : mDevices) d->state = 0;
  mDevices.clear();
}

std::shared_ptr<Device> DevicesManager::deviceWithID(const std::string& peerID) const {
  std::lock_guard lock(mMutex);
  for (const auto& d : mDevices) {
    if (d->peerID == peerID) return d;
  }
  return nullptr;
}

std::shared_ptr<Device> DevicesManager::deviceWithPhysicalPeerID(const std::string& id) const {
  std::lock_guard lock(mMutex);
  for (const auto& d : mDevices) {
    // An id not yet told is an empty optional, which equals no string, not even an empty one.
    if (d->PhysicalPeerID == id) return d;
  }
  return nullptr;
}

}  // namespace tw
