#include "cloud/util/DeviceInfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "rt/Settings.h"

namespace tw {
namespace {

struct Link {
  std::string name;
  std::array<uint8_t, 6> mac{};
  bool loopback = false;
};

std::vector<Link> links() {
  std::vector<Link> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    Link l;
    l.name = a->ifa_name;
    std::memcpy(l.mac.data(), ll->sll_addr, 6);
    l.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(l));
  }
  freeifaddrs(list);
  return out;
}

bool isZero(const std::array<uint8_t, 6>& mac) {
  return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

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
  const auto all = links();
  const std::string wanted = rt::Settings::instance().string("net.interface");
  const Link* pick = nullptr;
  if (!wanted.empty()) {
    for (auto& l : all) {
      if (l.name == wanted) pick = &l;
    }
    if (!pick) return std::nullopt;
  } else {
    for (auto& l : all) {
      if (l.loopback || isZero(l.mac)) continue;
      std::error_code ec;
      if (std::filesystem::exists("/sys/class/net/" + l.name + "/wireless", ec)) {
        pick = &l;
        break;
      }
      if (!pick) pick = &l;
    }
  }
  if (!pick || isZero(pick->mac)) return std::nullopt;
  return formatPeerId(pick->mac);
}

}  // namespace tw
