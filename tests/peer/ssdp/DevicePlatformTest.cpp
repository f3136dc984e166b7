/*
 * Checks that the system platform takes its settings from the environment and its version texts
 * from uname and the build.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/utsname.h>

#include "peer/ssdp/DevicePlatform.h"

namespace tw {
namespace {

// Only reads the machine: nothing is sent.
TEST(SystemPlatform, SettingsAndSystemTexts) {
  auto platform = DevicePlatform::systemPlatform();
  setenv("TARNWICK_PEER_INTERFACE", "wlp2s0", 1);
  EXPECT_EQ(platform->configuredInterface(), "wlp2s0");
  // An empty variable counts as unset, not as an interface with an empty name.
  setenv("TARNWICK_PEER_INTERFACE", "", 1);
  EXPECT_FALSE(platform->configuredInterface());
  unsetenv("TARNWICK_PEER_INTERFACE");

  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  EXPECT_EQ(platform->osVersion(), u.release);
  EXPECT_EQ(platform->appVersion(), TW_VERSION);
  // The variable wins over uname and is read at each call, since the same object changes its
  // answer.
  setenv("TARNWICK_PEER_OS_VERSION", "9.9", 1);
  EXPECT_EQ(platform->osVersion(), "9.9");
  unsetenv("TARNWICK_PEER_OS_VERSION");
  EXPECT_FALSE(platform->deviceName().empty());
}

}  // namespace
}  // namespace tw
