// The program's --help, read from the program itself: every option it names is taken, and
// every setting and variable it names changes what the program does, through the settings
// file and the environment alike.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cloud/endpoint/BpServerConfig.h"
#include "rt/AppHome.h"
#include "rt/Settings.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"
#include "ui/render/DisplayScale.h"

namespace tw {
namespace {

using support::ScopedEnv;

struct Output {
  int status = -1;
  std::string out;
};

Output runProgram(const std::string& arguments) {
  Output run;
  std::string command = std::string("'") + TW_PROGRAM + "' " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.out.append(buffer.data(), n);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.insert((*it)[1].str());
  }
  return found;
}

// How each setting or variable the program reads shows itself: `reads` is false by default and
// true once the name has been given `value`.
struct Reader {
  std::string value;
  std::function<bool(const std::string& value)> reads;
};

bool everyCloudRootStartsWith(const std::string& root) {
  for (const std::string& server :
       {BpServerConfig::loginRoot(), BpServerConfig::pictureRoot(), BpServerConfig::userInfoRoot(),
        BpServerConfig::portalRoot(), BpServerConfig::siteRoot()}) {
    if (server.rfind(root, 0) != 0) return false;
  }
  return true;
}

Reader server(std::string (*root)(), std::string value) {
  return {std::move(value), [root](const std::string& given) { return root() == given; }};
}

const std::map<std::string, Reader>& settingReaders() {
  static const std::map<std::string, Reader> readers = {
      {"cloud.root", {"http://192.0.2.7:9", everyCloudRootStartsWith}},
      {"cloud.login_root", server(BpServerConfig::loginRoot, "http://192.0.2.8:1")},
      {"cloud.picture_root", server(BpServerConfig::pictureRoot, "http://192.0.2.8:2/")},
      {"cloud.user_info_root", server(BpServerConfig::userInfoRoot, "http://192.0.2.8:3")},
      {"cloud.portal_root", server(BpServerConfig::portalRoot, "http://192.0.2.8:4")},
      {"cloud.site_root", server(BpServerConfig::siteRoot, "http://192.0.2.8:5/")},
      {"ui.scale",
       {"3", [](const std::string& value) { return ui::displayScale() == std::stod(value); }}},
  };
  return readers;
}

class ProgramHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever the runner's environment sets, each check starts from the defaults.
    for (const auto& [key, reader] : settingReaders()) {
      cleared_.push_back(
          std::make_unique<ScopedEnv>(rt::Settings::environmentName(key), std::nullopt));
    }
    help_ = runProgram("--help");
    ASSERT_EQ(help_.status, 0) << help_.out;
    ui::setDisplayScale(0);  // the setting, not a test's override
  }
  void TearDown() override {
    std::filesystem::remove(home_.path() / "settings.json");
    rt::Settings::instance().reload();
  }

  void writeSettings(const std::string& key, const std::string& value) {
    std::ofstream(home_.path() / "settings.json", std::ios::trunc)
        << "{\"" << key << "\": \"" << value << "\"}";
    rt::Settings::instance().reload();
  }

  // The application home's variables, tried on folders of the test's home (the home is made
  // when missing, so never the real one), and each setting's own variable.
  std::map<std::string, Reader> variableReaders() const {
    const std::filesystem::path scratch = home_.path();
    std::map<std::string, Reader> readers = {
        {"TARNWICK_HOME",
         {(scratch / "own").string(),
          [scratch](const std::string& value) {
            ScopedEnv data("XDG_DATA_HOME", (scratch / "data").string());
            return rt::appHome() == std::filesystem::path(value);
          }}},
        {"XDG_DATA_HOME",
         {(scratch / "data").string(),
          [scratch](const std::string& value) {
            ScopedEnv own("TARNWICK_HOME", std::nullopt);
            ScopedEnv user("HOME", (scratch / "user").string());
            return rt::appHome() == std::filesystem::path(value) / "tarnwick";
          }}},
    };
    for (const auto& [key, reader] : settingReaders()) {
      readers.emplace(rt::Settings::environmentName(key), reader);
    }
    return readers;
  }

  Output help_;
  support::TempHome home_;
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

TEST_F(ProgramHelpTest, TakesEveryOptionItNamesAndRefusesOthers) {
  auto options = matches(help_.out, std::regex(R"(\[(--[a-z-]+)\])"));
  ASSERT_FALSE(options.empty()) << help_.out;
  for (const std::string& option : options) {
    Output run = runProgram(option);
    EXPECT_EQ(run.status, 0) << option << ": " << run.out;
    EXPECT_FALSE(run.out.empty()) << option;
  }
  Output unknown = runProgram("--no-such-option");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.out.find("--no-such-option"), std::string::npos) << unknown.out;
}

TEST_F(ProgramHelpTest, NamesOnlySettingsAndVariablesTheProgramReads) {
  // A setting is a dotted name standing on its own (a file such as <home>/settings.json
  // follows a '/'); a variable is an upper-case name, "TARNWICK_*" being all of them.
  auto settings =
      matches(help_.out, std::regex(R"((?:^|[\s(,;:])([a-z][a-z0-9_]*(?:\.[a-z][a-z0-9_]*)+))"));
  auto variables = matches(help_.out, std::regex(R"(\b([A-Z][A-Z0-9]*_[A-Z0-9_]*[A-Z0-9])\b)"));
  ASSERT_TRUE(settings.count("cloud.root")) << help_.out;

  std::set<std::string> settingVariables;
  for (const std::string& key : settings) {
    SCOPED_TRACE(key);
    const std::string variable = rt::Settings::environmentName(key);
    settingVariables.insert(variable);
    auto reader = settingReaders().find(key);
    if (reader == settingReaders().end()) {
      ADD_FAILURE() << "--help names " << key << ", which the program does not read";
      continue;
    }
    const Reader& r = reader->second;
    ScopedEnv unset(variable, std::nullopt);
    EXPECT_FALSE(r.reads(r.value)) << "already so without the setting";
    writeSettings(key, r.value);
    EXPECT_TRUE(r.reads(r.value)) << "from the settings file";
    writeSettings("unrelated", r.value);
    ScopedEnv env(variable, r.value);
    EXPECT_TRUE(r.reads(r.value)) << "from " << variable;
  }

  for (const std::string& variable : variables) {
    SCOPED_TRACE(variable);
    if (settingVariables.count(variable)) continue;  // read above with its setting
    auto readers = variableReaders();
    auto reader = readers.find(variable);
    if (reader == readers.end()) {
      ADD_FAILURE() << "--help names " << variable << ", which the program does not read";
      continue;
    }
    const Reader& r = reader->second;
    {
      ScopedEnv unset(variable, std::nullopt);
      EXPECT_FALSE(r.reads(r.value)) << "already so without the variable";
    }
    ScopedEnv env(variable, r.value);
    EXPECT_TRUE(r.reads(r.value));
  }
}

}  // namespace
}  // namespace tw
