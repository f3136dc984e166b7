/*
 * Answers the descriptor's questions from the running machine: network queries go to
 * rt::NetInterfaces, the nick name to tw_common and the versions to settings with a fallback.
 * SystemPlatform keeps no state, so each call asks afresh.
 */
#include "peer/ssdp/DevicePlatform.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "common/tw_common.h"
#include "rt/Settings.h"

#ifndef TW_VERSION
// Stands in when the build defines no version; the setting still overrides it.
#define TW_VERSION "0.0.0"
#endif

namespace tw {

namespace {

class SystemPlatform : public DevicePlatform {
 public:
  std::vector<rt::NetInterfaceAddress> interfaceAddresses(std::string* error) override {
    return rt::NetInterfaces::systemAddresses(error);
  }
  std::vector<rt::NetLink> links() override { return rt::NetInterfaces::systemLinks(); }
  std::optional<std::string> hardwareAddress(const std::string& name, std::string* error) override {
    return rt::NetInterfaces::systemHardwareAddress(name, error);
  }
  std::optional<std::string> configuredInterface() override {
    return rt::NetInterfaces::configuredInterface();
  }
  std::string deviceName() override {
    // The zero fill and the size less one keep the name NUL-terminated even when it is cut.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') return "tarnwick";
    return host;
  }
  std::string osVersion() override {
    utsname u{};
    // A failed uname makes the fallback empty instead of reading an unfilled record.
    const std::string release = uname(&u) == 0 ? u.release : "";
    return rt::Settings::instance().string(kOsVersionKey, release);
  }
  std::string appVersion() override {
    return rt::Settings::instance().string(kAppVersionKey, TW_VERSION);
  }
  std::optional<std::string> nickName() override { return tw_common::getNickName(); }
  void setNickName(const std::string& name) override { tw_common::setNickName(name); }
};

}  // namespace

std::shared_ptr<DevicePlatform> DevicePlatform::systemPlatform() {
  return std::make_shared<SystemPlatform>();
}

}  // namespace tw
