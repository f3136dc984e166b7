// Every test executable runs with an application home of its own, so that nothing a test
// writes (even a folder made on first use) lands in the home of whoever runs it. Tests that
// need a home of their own still make one (TempHome) inside this scope.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class ScratchHomeEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tarnwick-tests-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();  // no home, no tests
    home_ = pattern;
    ::setenv("TARNWICK_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

[[maybe_unused]] testing::Environment* const kHome =
    testing::AddGlobalTestEnvironment(new ScratchHomeEnvironment);

}  // namespace
