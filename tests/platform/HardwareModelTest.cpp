/*
 * Checks that hardwareModel() returns a non-empty TARNWICK_PLATFORM_MODEL as it stands, and that
 * an empty one gives way to the machine field uname reports.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/HardwareModel.h"
#include "support/ScopedEnv.h"

namespace tw::plat {
namespace {

TEST(HardwareModel, IsTheSettingElseTheMachineName) {
  {
    support::ScopedEnv env("TARNWICK_PLATFORM_MODEL", "iPhone3,1");
    EXPECT_EQ(hardwareModel(), "iPhone3,1");
  }
  support::ScopedEnv env("TARNWICK_PLATFORM_MODEL", "");
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(hardwareModel(), names.machine);
}

}  // namespace
}  // namespace tw::plat
