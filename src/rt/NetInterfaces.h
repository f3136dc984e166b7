// The machine's network interfaces: their IPv4 addresses and hardware addresses, the choice
// of the interface that stands for the device (its hardware address is the device's id on
// the network, its address is announced), and the one setting that names it for every part
// of the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tw::rt {

struct NetInterfaceAddress {
  std::string name;  // as the system lists it, an alias suffix (":1") included
  std::string ipv4;  // dotted decimal
  bool up = false;
  bool loopback = false;
  bool wireless = false;
  // Last, so that lists written as {name, ipv4, up, loopback, wireless} keep their meaning.
  bool running = false;  // up with a carrier (a cable plugged in, an access point joined)
};

// An interface with a link-level address, whether or not it has an IPv4 address yet.
struct NetLink {
  std::string name;
  std::string mac;  // 12 lower-case hexadecimal digits; empty when missing or all zero
  bool loopback = false;
  bool wireless = false;
};

class NetInterfaces {
 public:
  static constexpr size_t kMaxEntries = 256;
  // The setting that names the interface (environment TARNWICK_PEER_INTERFACE).
  static constexpr const char* kInterfaceKey = "peer.interface";

  // Every IPv4 address in the system's order; empty (and the reason in `error`) on failure.
  static std::vector<NetInterfaceAddress> systemAddresses(std::string* error = nullptr);
  // Every interface with a six-byte link-level address, in the system's order.
  static std::vector<NetLink> systemLinks();
  // 12 lower-case hexadecimal digits, or nullopt (and the reason) when the interface has no
  // non-zero six-byte hardware address.
  static std::optional<std::string> systemHardwareAddress(const std::string& name,
                                                          std::string* error = nullptr);
  // The interface the setting names; nullopt when it is unset or empty.
  static std::optional<std::string> configuredInterface();

  // The interface that stands for the device when no setting names one: the first wireless
  // one with a hardware address, else the first other one that is not loopback. It does not
  // depend on addresses, so the device keeps its id when the network comes and goes.
  static std::optional<std::string> hardwareInterface(const std::vector<NetLink>& links);

  // The list the address choice walks: names cut at ":", only an interface's first address,
  // only interfaces that are up, at most kMaxEntries.
  static std::vector<NetInterfaceAddress> addressList(const std::vector<NetInterfaceAddress>& all);
  // The first interface that is up, not loopback and has an address, a wireless one first.
  static std::optional<std::string> defaultInterface(const std::vector<NetInterfaceAddress>& list);
  // The address of the entry named `name`; else that of the second entry (the first is
  // normally the loopback); else empty.
  static std::string addressFor(const std::vector<NetInterfaceAddress>& list,
                                const std::optional<std::string>& name);
  // Whether `list` has an entry named `name`.
  static bool hasAddress(const std::vector<NetInterfaceAddress>& list, const std::string& name);
};

}  // namespace tw::rt
