#include "cloud/util/DeviceInfo.h"

#include "rt/NetInterfaces.h"

namespace tw {

std::string DeviceInfo::formatPeerId(const std::array<uint8_t, 6>& mac) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : mac) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s + "000V";
}

std::optional<std::string> DeviceInfo::getMacAddr() {
  // The same interface the peer engine stands on, so that both sides name the device alike.
  auto name = rt::NetInterfaces::configuredInterface();
  if (!name) name = rt::NetInterfaces::hardwareInterface(rt::NetInterfaces::systemLinks());
  if (!name) return std::nullopt;
  const auto hex = rt::NetInterfaces::systemHardwareAddress(*name);
  if (!hex) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < mac.size(); ++i) {
    mac[i] = static_cast<uint8_t>(std::stoi(hex->substr(2 * i, 2), nullptr, 16));
  }
  return formatPeerId(mac);
}

}  // namespace tw
