// A machine whose interfaces, names and versions the test chooses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "peer/ssdp/DevicePlatform.h"

namespace tw::testing_support {

// Answers come straight from the public fields, so a test sets the machine up by assigning them
// before the code under test asks.
class FakeDevicePlatform : public DevicePlatform {
 public:
  std::vector<rt::NetInterfaceAddress> interfaceAddresses(std::string*) override {
    return addresses;
  }
  std::vector<rt::NetLink> links() override { return linkList; }
  // An unknown name and a link with an empty mac both give nullopt, so the default "lo" has no
  // hardware address. The error text is left untouched.
  std::optional<std::string> hardwareAddress(const std::string& name, std::string*) override {
    for (const auto& l : linkList) {
      if (l.name == name && !l.mac.empty()) return l.mac;
    }
    return std::nullopt;
  }
  std::optional<std::string> configuredInterface() override { return configured; }
  std::string deviceName() override { return host; }
  std::string osVersion() override { return os; }
  std::string appVersion() override { return app; }
  std::optional<std::string> nickName() override { return nick; }
  // Writes the field that nickName reads, so a test can see what was stored.
  void setNickName(const std::string& name) override { nick = name; }

  // The flags are up, loopback and wireless, in that order; a link has only the last two.
  std::vector<rt::NetInterfaceAddress> addresses{
      {"lo", "127.0.0.1", true, true, false},
      {"eth0", "10.0.0.2", true, false, false},
  };
  std::vector<rt::NetLink> linkList{{"lo", "", true, false},
                                    {"eth0", "02000000000a", false, false}};
  std::optional<std::string> configured;
  std::string host = "bench-host";
  std::string os = "6.1.0-18-amd64";
  std::string app = "0.1.0";
  std::optional<std::string> nick = "Ann";
};

}  // namespace tw::testing_support
