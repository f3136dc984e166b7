// The locked list of the session's devices, sorted by name when a device is added.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tw {

class Device;

class DevicesManager {
 public:
  // As many as the Wi-Fi peer table holds: every peer of the session may add one.
  static constexpr size_t kMaxDevices = 256;

  std::vector<std::shared_ptr<Device>> sortedDevices() const;
  // False when the device is not listed: absent, already listed, or the list is full.
  bool addDevice(const std::shared_ptr<Device>& device);
  void removeDevice(const std::shared_ptr<Device>& device);
  void cleanDevice();
  std::shared_ptr<Device> deviceWithID(const std::string& peerID) const;
  std::shared_ptr<Device> deviceWithPhysicalPeerID(const std::string& peerId) const;

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<Device>> mDevices;
};

}  // namespace tw
