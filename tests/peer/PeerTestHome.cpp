// Every peer test runs with an application home of its own, so that nothing a test writes
// lands in the user's real one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace {

class PeerTestHome : public testing::Environment {
 public:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("tw-peer-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    setenv("TARNWICK_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

 private:
  std::filesystem::path home_;
};

[[maybe_unused]] testing::Environment* const kHome =
    testing::AddGlobalTestEnvironment(new PeerTestHome);

}  // namespace
