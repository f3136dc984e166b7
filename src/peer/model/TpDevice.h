// A device as the engine sees it, whatever the transport. The operations answer nothing here;
// the peer record overrides them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TpToken;

class TpDevice {
 public:
  enum DeviceType : int32_t {
    TpDeviceTypeUnset = 0,
    TpDeviceTypeWifi = 1,       // reached over HTTP
    TpDeviceTypeBluetooth = 2,  // reached over the Bluetooth session
  };

  TpDevice() = default;
  TpDevice(const TpDevice&) = delete;
  TpDevice& operator=(const TpDevice&) = delete;
  virtual ~TpDevice() = default;

  // The type is set by the registry after the record has been shared with the discovery
  // table, so it is read and written atomically.
  int32_t getDeviceType() const { return mDeviceType.load(); }
  void setDeviceType(int32_t type) { mDeviceType.store(type); }

  virtual std::optional<std::string> getPeerId() const { return std::nullopt; }
  virtual std::optional<std::string> getDeviceName() const { return std::nullopt; }
  virtual std::optional<std::string> getIp() const { return std::nullopt; }
  virtual std::optional<std::string> getPort() const { return std::nullopt; }
  virtual int32_t getProductType() const { return 0; }
  virtual std::optional<std::string> getAuth() const { return std::nullopt; }
  virtual std::optional<std::string> getOsVersion() const { return std::nullopt; }
  virtual std::optional<std::string> getUiVersion() const { return std::nullopt; }
  virtual std::optional<std::string> getIconPath() const { return std::nullopt; }
  virtual std::shared_ptr<TpToken> sendFileWithPath(const std::string& /*path*/) { return nullptr; }
  virtual std::shared_ptr<TpToken> sendFilesWithPaths(const std::vector<std::string>& /*paths*/) {
    return nullptr;
  }

  // The product id this system announces for itself.
  static std::string getProductId() { return "25"; }

 protected:
  std::atomic<int32_t> mDeviceType{TpDeviceTypeUnset};
};

}  // namespace tw
