// What the own descriptor is filled from: interfaces, hardware address, names and versions.
// The engine asks the system through systemPlatform(); tests hand in their own answers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rt/NetInterfaces.h"

namespace tw {

class DevicePlatform {
 public:
  // Settings that override the version texts (rt::NetInterfaces names the interface's).
  static constexpr const char* kOsVersionKey = "peer.os_version";
  static constexpr const char* kAppVersionKey = "peer.app_version";

  virtual ~DevicePlatform() = default;

  // Every IPv4 address in the system's order (error text when the list cannot be had).
  virtual std::vector<rt::NetInterfaceAddress> interfaceAddresses(std::string* error) = 0;
  // Every interface with a link-level address, with or without IPv4.
  virtual std::vector<rt::NetLink> links() = 0;
  virtual std::optional<std::string> hardwareAddress(const std::string& name,
                                                     std::string* error) = 0;
  // The interface a setting names, if any.
  virtual std::optional<std::string> configuredInterface() = 0;
  virtual std::string deviceName() = 0;  // the name used when no nick name is stored
  virtual std::string osVersion() = 0;
  virtual std::string appVersion() = 0;
  virtual std::optional<std::string> nickName() = 0;
  virtual void setNickName(const std::string& name) = 0;

  // The machine: getifaddrs, the host name, uname's release, the program's version and the
  // stored nick name.
  static std::shared_ptr<DevicePlatform> systemPlatform();
};

}  // namespace tw
