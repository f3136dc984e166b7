#include "ScratchHome.h"

#include <stdlib.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace tw::fuzz {
namespace {

class Home {
 public:
  Home() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tarnwick-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("no scratch home for fuzzing");
      std::abort();
    }
    path_ = pattern;
    // Every way the application finds its home points inside the scratch folder.
    ::setenv("TARNWICK_HOME", path_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path_ / "xdg").c_str(), 1);
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Made while the executable starts, before any input and before any target's own statics.
[[gnu::init_priority(101)]] const Home home;

}  // namespace

const std::filesystem::path& scratchHome() { return home.path(); }

}  // namespace tw::fuzz
