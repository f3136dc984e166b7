/*
 * Checks how Settings resolves a key through its layers: an environment variable wins over the
 * JSON file, the file over a registered default, and that default over the fallback given with the
 * lookup. The fixture gives a test its own temporary application home and the path of
 * settings.json in it; the file exists only once a test writes it. Two parameter tables cover
 * precedence and integer parsing, while single tests cover name mapping, a damaged file and
 * reloading.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "rt/Settings.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

namespace tw::rt {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  support::TempHome home_;
  // Must stay below home_, since members are initialised in declaration order and this one calls
  // home_.path().
  fs::path file_ = home_.path() / "settings.json";

  // The temporary stream dies at the end of the statement, which flushes and closes the file
  // before Settings opens it.
  void writeFile(const std::string& text) { std::ofstream(file_, std::ios::trunc) << text; }
};

struct PrecedenceCase {
  const char* name;
  std::optional<std::string> registered;
  std::optional<std::string> inFile;  // JSON text of the member's value
  // An empty string is not the same as nullopt: the row emptyEnvStillWins expects "" although file
  // and default both hold a value.
  std::optional<std::string> inEnv;
  std::string expected;
};

class SettingsPrecedenceTest : public SettingsTest,
                               public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(SettingsPrecedenceTest, EnvironmentOverFileOverDefaultOverFallback) {
  const auto& c = GetParam();
  // The value is spliced in raw, so each row brings its own quotes: 8080 stays a JSON number,
  // which string() must still return as "8080".
  if (c.inFile) writeFile("{\"cloud.root\": " + *c.inFile + ", \"other\": 1}");
  support::ScopedEnv env("TARNWICK_CLOUD_ROOT", c.inEnv);
  Settings settings(file_);
  if (c.registered) settings.setDefault("cloud.root", *c.registered);
  EXPECT_EQ(settings.string("cloud.root", "fallback"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, SettingsPrecedenceTest,
    ::testing::Values(
        PrecedenceCase{"nothing", std::nullopt, std::nullopt, std::nullopt, "fallback"},
        PrecedenceCase{"registered", "built-in", std::nullopt, std::nullopt, "built-in"},
        PrecedenceCase{"file", "built-in", "\"from-file\"", std::nullopt, "from-file"},
        PrecedenceCase{"fileNumber", std::nullopt, "8080", std::nullopt, "8080"},
        PrecedenceCase{"fileNullIgnored", "built-in", "null", std::nullopt, "built-in"},
        PrecedenceCase{"env", "built-in", "\"from-file\"", "from-env", "from-env"},
        PrecedenceCase{"envOnly", std::nullopt, std::nullopt, "from-env", "from-env"},
        PrecedenceCase{"emptyEnvStillWins", "built-in", "\"from-file\"", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Letters are upper-cased and dot, dash and slash become underscores; a capital inside a name adds
// no separator.
TEST(SettingsNameTest, EnvironmentNames) {
  EXPECT_EQ(Settings::environmentName("cloud.root"), "TARNWICK_CLOUD_ROOT");
  EXPECT_EQ(Settings::environmentName("peerInterface"), "TARNWICK_PEERINTERFACE");
  EXPECT_EQ(Settings::environmentName("stats-url/2"), "TARNWICK_STATS_URL_2");
}

struct IntegerCase {
  std::string text;
  int64_t expected;
};

class SettingsIntegerTest : public SettingsTest,
                            public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(SettingsIntegerTest, ParsesWholeNumbersOnly) {
  support::ScopedEnv env("TARNWICK_PORT", GetParam().text);
  // Without a file the text can come only from the environment, so -1 means that it was refused.
  Settings settings(std::nullopt);
  EXPECT_EQ(settings.integer("port", -1), GetParam().expected) << "'" << GetParam().text << "'";
}

// Limits matter here: 9223372036854775807 is accepted, and one more gives the fallback instead of
// wrapping.
INSTANTIATE_TEST_SUITE_P(Texts, SettingsIntegerTest,
                         ::testing::Values(IntegerCase{"2146", 2146}, IntegerCase{" 7 ", 7},
                                           IntegerCase{"+3", 3}, IntegerCase{"-5", -5},
                                           IntegerCase{"9223372036854775807", INT64_MAX},
                                           IntegerCase{"9223372036854775808", -1},
                                           IntegerCase{"12abc", -1}, IntegerCase{"", -1},
                                           IntegerCase{"1.5", -1}, IntegerCase{"0x10", -1}));

TEST_F(SettingsTest, IntegerFromTheFile) {
  writeFile(R"({"port": 2146, "name": "x"})");
  Settings settings(file_);
  EXPECT_EQ(settings.integer("port", 0), 2146);
  EXPECT_EQ(settings.integer("name", 9), 9);
  EXPECT_EQ(settings.integer("absent", 9), 9);
}

TEST_F(SettingsTest, DamagedFileIsIgnored) {
  writeFile("{ not json");
  Settings settings(file_);
  EXPECT_EQ(settings.string("anything", "fallback"), "fallback");
}

TEST_F(SettingsTest, ReloadPicksUpAChangedFile) {
  writeFile(R"({"host": "one"})");
  Settings settings(file_);
  EXPECT_EQ(settings.string("host"), "one");
  writeFile(R"({"host": "two"})");
  EXPECT_EQ(settings.string("host"), "one") << "read once, not on every lookup";
  settings.reload();
  EXPECT_EQ(settings.string("host"), "two");
}

TEST_F(SettingsTest, InstanceReadsSettingsFromTheApplicationHome) {
  writeFile(R"({"settings-test-key": "from-home"})");
  // The shared instance may already exist from an earlier home, so it has to read its file again.
  Settings::instance().reload();
  EXPECT_EQ(Settings::instance().string("settings-test-key"), "from-home");
}

}  // namespace
}  // namespace tw::rt
