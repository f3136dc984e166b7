// The machine's IPv4 interface addresses and hardware addresses, and the choice of the
// interface the engine stands on: its address is announced and its hardware address is the
// peer id.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tw {

struct NetInterfaceAddress {
  std::string name;  // as the system lists it, an alias suffix (":1") included
  std::string ipv4;  // dotted decimal
  bool up = false;
  bool loopback = false;
  bool wireless = false;
};

class NetInterfaces {
 public:
  static constexpr size_t kMaxEntries = 256;

  // Every IPv4 address in the system's order; empty (and the reason in `error`) on failure.
  static std::vector<NetInterfaceAddress> systemAddresses(std::string* error = nullptr);
  // 12 lower-case hexadecimal digits, or nullopt (and the reason) when the interface has no
  // non-zero six-byte hardware address.
  static std::optional<std::string> systemHardwareAddress(const std::string& name,
                                                          std::string* error = nullptr);

  // The list the address choice walks: names cut at ":", only an interface's first address,
  // only interfaces that are up, at most kMaxEntries.
  static std::vector<NetInterfaceAddress> addressList(const std::vector<NetInterfaceAddress>& all);
  // The first interface that is up, not loopback and has an address, a wireless one first.
  static std::optional<std::string> defaultInterface(const std::vector<NetInterfaceAddress>& list);
  // The address of the entry named `name`; else that of the second entry (the first is
  // normally the loopback); else empty.
  static std::string addressFor(const std::vector<NetInterfaceAddress>& list,
                                const std::optional<std::string>& name);
};

}  // namespace tw
