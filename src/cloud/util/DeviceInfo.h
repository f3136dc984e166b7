#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// The hardware address behind the cloud peer id.
class DeviceInfo {
 public:
  // The link-level address of the device's interface as twelve upper-case hex digits and
  // "000V". The interface is the one the peer engine uses (rt::NetInterfaces: the setting
  // "peer.interface" when given, else the first wireless one, else the first other one that
  // is not loopback). None when it has no hardware address.
  static std::optional<std::string> getMacAddr();
  // 0a:1b:2c:3d:4e:5f -> "0A1B2C3D4E5F000V".
  static std::string formatPeerId(const std::array<uint8_t, 6>& mac);
};

}  // namespace tw
