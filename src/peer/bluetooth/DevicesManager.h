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
  std::vector<std::shared_ptr<Device>> sortedDevices() const;
  void addDevice(const std::shared_ptr<Device>& device);
  void removeDevice(const std::shared_ptr<Device>& device);
  void cleanDevice();
  std::shared_ptr<Device> deviceWithID(const std::string& peerID) const;
  std::shared_ptr<Device> deviceWithPhysicalPeerID(const std::string& peerId) const;

 private:
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<Device>> mDevices;
};

}  // namespace tw
