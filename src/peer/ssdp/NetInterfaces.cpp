/*
 * Reads the interfaces through getifaddrs and narrows them down to the one to stand on.
 * systemAddresses gives the raw list, addressList trims it, defaultInterface picks a name from a
 * list and addressFor turns that name into an address. The last three work only on what they are
 * handed, without asking the system.
 */
#include "peer/ssdp/NetInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tw {

namespace {

// Linux shows one of these sysfs directories for a wireless interface, depending on its driver; a
// name with neither counts as wired.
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
    // getifaddrs may list an interface with a null address, so that is tested before the family is
    // read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) == nullptr) continue;
    NetInterfaceAddress entry;
    entry.name = a->ifa_name;
    entry.ipv4 = text;
    entry.up = (a->ifa_flags & IFF_UP) != 0;
    entry.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    // An alias has no sysfs directory of its own: "wlan0:1" is looked up as "wlan0", while the
    // entry keeps its full name.
    std::string base = entry.name.substr(0, entry.name.find(':'));
    entry.wireless = isWireless(base);
    out.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return out;
}

std::optional<std::string> NetInterfaces::systemHardwareAddress(const std::string& name,
                                                                std::string* error) {
  // Gives an unknown interface its own error text, apart from one that exists without a usable
  // address.
  if (if_nametoindex(name.c_str()) == 0) {
    if (error) *error = "Error: if_nametoindex error " + name;
    return std::nullopt;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (error) *error = std::string("Error: getifaddrs: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> result;
  for (ifaddrs* a = list; a != nullptr && !result; a = a->ifa_next) {
    // Linux lists the hardware address as an AF_PACKET entry beside the IP ones.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) {
      continue;
    }
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen != 6) continue;
    bool zero = true;
    for (int i = 0; i < 6; ++i) zero = zero && ll->sll_addr[i] == 0;
    // Loopback reports six zero bytes, which would be the same on every machine.
    if (zero) continue;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 6; ++i) {
      // High half first: byte 0x0a gives "0a".
      hex += kHex[ll->sll_addr[i] >> 4];
      hex += kHex[ll->sll_addr[i] & 15];
    }
    result = hex;
  }
  freeifaddrs(list);
  if (!result && error) *error = "Error: no hardware address on " + name;
  return result;
}

std::vector<NetInterfaceAddress> NetInterfaces::addressList(
    const std::vector<NetInterfaceAddress>& all) {
  std::vector<NetInterfaceAddress> out;
  std::string previous;
  bool havePrevious = false;
  for (const NetInterfaceAddress& raw : all) {
    if (out.size() >= kMaxEntries) break;
    NetInterfaceAddress entry = raw;
    entry.name = entry.name.substr(0, entry.name.find(':'));
    // Only an interface's first address counts.
    const bool same = havePrevious && entry.name == previous;
    // Set before the up test, so a second address is dropped even when the first was down. Only
    // neighbours are compared.
    previous = entry.name;
    havePrevious = true;
    if (same || !entry.up) continue;
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::string> NetInterfaces::defaultInterface(
    const std::vector<NetInterfaceAddress>& list) {
  // The first pass takes wireless entries only, so wlan0 wins even when listed after eth0.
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
  // Also reached when the name is not in the list. A list with one entry gives an empty text.
  return list.size() >= 2 ? list[1].ipv4 : std::string();
}

}  // namespace tw
