/*
 * Reads the system's interface list into plain records and picks an interface or address from such
 * records. The system calls copy what they need out of getifaddrs, while the choosing functions
 * work on the list passed in and touch no system state, so they can run on made-up lists. For
 * addresses, addressList first reduces the raw list, and defaultInterface and addressFor then
 * choose from the result. hardwareInterface chooses from the links instead.
 */
#include "rt/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "rt/Settings.h"

namespace tw::rt {

namespace {

// Wireless means that sysfs has either entry for the device; a failed stat counts as wired. The
// name must come without an alias suffix, since sysfs lists devices and not aliases.
bool isWireless(const std::string& name) {
  struct stat st {};
  return stat(("/sys/class/net/" + name + "/wireless").c_str(), &st) == 0 ||
         stat(("/sys/class/net/" + name + "/phy80211").c_str(), &st) == 0;
}

}  // namespace

std::vector<NetInterfaceAddress> NetInterfaces::systemAddresses(std::string* error) {
  std::vector<NetInterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (error) *error = std::string("ioctl error: ") + std::strerror(errno);
    return out;
  }
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface may come without an address, so the null test has to precede the family test.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    NetInterfaceAddress entry;
    entry.name = a->ifa_name;
    entry.ipv4 = text;
    entry.up = (a->ifa_flags & IFF_UP) != 0;
    entry.running = (a->ifa_flags & IFF_RUNNING) != 0;
    entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // For "wlan0:1" the lookup uses "wlan0", while entry.name keeps the suffix. Without a colon,
    // find gives npos and substr keeps the whole name.
    std::string base = entry.name.substr(0, entry.name.find(':'));
    entry.wireless = isWireless(base);
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

std::vector<NetLink> NetInterfaces::systemLinks() {
  std::vector<NetLink> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_name == nullptr) {
      continue;
    }
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    NetLink link;
    link.name = a->ifa_name;
    link.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    link.wireless = isWireless(link.name);
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
    // An all-zero address, as the loopback has, leaves `mac` empty; the link is still listed, and
    // callers test for the empty string.
    if (!zero) {
      static constexpr char kHex[] = "0123456789abcdef";
      for (int i = 0; i < 6; ++i) {
        // High half first, so the byte 0x0a becomes "0a" and six bytes always give 12 digits.
        link.mac += kHex[ll->sll_addr[i] >> 4];
        link.mac += kHex[ll->sll_addr[i] & 15];
      }
    }
    out.push_back(std::move(link));
  }
  freeifaddrs(list);
  return out;
}

std::optional<std::string> NetInterfaces::systemHardwareAddress(const std::string& name,
                                                                std::string* error) {
  // Checked first so that an unknown name gets a different error from an interface without a
  // usable address.
  if (if_nametoindex(name.c_str()) == 0) {
    if (error) *error = "Error: if_nametoindex error " + name;
    return std::nullopt;
  }
  for (const NetLink& link : systemLinks()) {
    if (link.name == name && !link.mac.empty()) return link.mac;
  }
  if (error) *error = "Error: no hardware address on " + name;
  return std::nullopt;
}

std::optional<std::string> NetInterfaces::configuredInterface() {
  auto name = Settings::instance().lookup(kInterfaceKey);
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> NetInterfaces::hardwareInterface(const std::vector<NetLink>& links) {
  // The first pass accepts wireless links only, the second any that qualifies. With eth0 before
  // wlan0, wlan0 wins if it has a hardware address, else eth0 does.
  for (bool wantWireless : {true, false}) {
    for (const NetLink& l : links) {
      if (!l.loopback && !l.mac.empty() && (!wantWireless || l.wireless)) return l.name;
    }
  }
  return std::nullopt;
}

// Names are compared whole: "eth0" does not match an entry still called "eth0:1", as
// systemAddresses may return it.
bool NetInterfaces::hasAddress(const std::vector<NetInterfaceAddress>& list,
                               const std::string& name) {
  for (const NetInterfaceAddress& e : list) {
    if (e.name == name) return true;
  }
  return false;
}

std::vector<NetInterfaceAddress> NetInterfaces::addressList(
    const std::vector<NetInterfaceAddress>& all) {
  std::vector<NetInterfaceAddress> out;
  std::string previous;
  bool havePrevious = false;
  for (const NetInterfaceAddress& raw : all) {
    // The limit counts entries kept, not entries read.
    if (out.size() >= kMaxEntries) break;
    NetInterfaceAddress entry = raw;
    entry.name = entry.name.substr(0, entry.name.find(':'));
    // Only an interface's first address counts.
    const bool same = havePrevious && entry.name == previous;
    // Remembered before the filter, so a skipped entry still counts as its interface's first: if
    // eth0 is down, a following eth0:1 is dropped too. Only neighbours are compared, which relies
    // on the system listing an interface's addresses together.
    previous = entry.name;
    havePrevious = true;
    if (same || !entry.up) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> NetInterfaces::defaultInterface(
    const std::vector<NetInterfaceAddress>& list) {
  // Two passes as in hardwareInterface, but here an entry must be up and have an IPv4 address.
  // `running` is not consulted, so a missing carrier does not rule an interface out.
  for (bool wantWireless : {true, false}) {
    for (const NetInterfaceAddress& e : list) {
      if (e.up && !e.loopback && !e.ipv4.empty() && (!wantWireless || e.wireless)) return e.name;
    }
  }
  return std::nullopt;
}

std::string NetInterfaces::addressFor(const std::vector<NetInterfaceAddress>& list,
                                      const std::optional<std::string>& name) {
  if (name) {
    for (const NetInterfaceAddress& e : list) {
      if (e.name == *name) return e.ipv4;
    }
  }
  // Reached without a name and also when the name is not in the list. The choice goes by position
  // alone: for lo, eth0, wlan0 it is eth0's address, and a list of one entry gives an empty
  // string.
  return list.size() >= 2 ? list[1].ipv4 : std::string();
}

}  // namespace tw::rt
