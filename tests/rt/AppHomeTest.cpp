/*
 * Checks which folder appHome() chooses for the program's data and how it makes it. Each case sets
 * HOME, TARNWICK_HOME and XDG_DATA_HOME inside a temporary folder, calls appHome() and compares
 * the path, the mode and the Documents folder within. The order expected is TARNWICK_HOME, then
 * XDG_DATA_HOME, then .local/share under HOME. A separate test covers a folder that exists
 * beforehand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "rt/AppHome.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

namespace tw::rt {
namespace {

namespace fs = std::filesystem;

// For the two optional fields, nullopt and "" are different inputs, no value and an empty one, yet
// the cases expect both to be passed over alike.
struct HomeCase {
  const char* name;
  std::optional<std::string> tarnwickHome;  // relative to the sandbox
  std::optional<std::string> xdgDataHome;   // relative to the sandbox unless it starts "rel:"
  std::string expected;                     // relative to the sandbox
};

class AppHomeTest : public ::testing::TestWithParam<HomeCase> {
 protected:
  support::TempHome sandbox_;  // holds every folder the cases make
};

TEST_P(AppHomeTest, Precedence) {
  const auto& c = GetParam();
  const fs::path root = sandbox_.path();
  // "mine" becomes a path below the sandbox, while "rel:relative/xdg" loses its first four
  // characters and stays relative. Empty must be caught before the join, since root / "" would
  // name the sandbox itself.
  auto inSandbox = [&](const std::optional<std::string>& p) -> std::optional<std::string> {
    if (!p) return std::nullopt;
    if (p->rfind("rel:", 0) == 0) return p->substr(4);
    if (p->empty()) return std::string();
    return (root / *p).string();
  };
  support::ScopedEnv userHome("HOME", (root / "user").string());
  support::ScopedEnv explicitHome("TARNWICK_HOME", inSandbox(c.tarnwickHome));
  support::ScopedEnv xdg("XDG_DATA_HOME", inSandbox(c.xdgDataHome));

  fs::path home = appHome();
  EXPECT_EQ(home, root / c.expected);
  struct stat st {};
  ASSERT_EQ(::stat(home.c_str(), &st), 0) << "made on first use";
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(documentsDir(), home / "Documents");
  EXPECT_TRUE(fs::is_directory(home / "Documents"));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, AppHomeTest,
    ::testing::Values(HomeCase{"explicitHomeWins", "mine", "xdg", "mine"},
                      HomeCase{"explicitHomeNested", "a/b/c", std::nullopt, "a/b/c"},
                      HomeCase{"xdgDataHome", std::nullopt, "xdg", "xdg/tarnwick"},
                      HomeCase{"emptyExplicitHomeIsUnset", "", "xdg", "xdg/tarnwick"},
                      HomeCase{"userHome", std::nullopt, std::nullopt,
                               "user/.local/share/tarnwick"},
                      HomeCase{"emptyXdgIsUnset", std::nullopt, "", "user/.local/share/tarnwick"},
                      HomeCase{"relativeXdgIsIgnored", std::nullopt, "rel:relative/xdg",
                               "user/.local/share/tarnwick"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppHomeExistingTest, ExistingFolderKeepsItsMode) {
  support::TempHome sandbox;
  fs::path mine = sandbox.path() / "shared";
  fs::create_directories(mine);
  // Mode 0750 differs from the 0700 a new folder gets, so a change of mode by appHome() would
  // show.
  fs::permissions(mine, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  support::ScopedEnv env("TARNWICK_HOME", mine.string());
  EXPECT_EQ(appHome(), mine);
  EXPECT_EQ(fs::status(mine).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace
}  // namespace tw::rt
