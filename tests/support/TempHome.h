#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/ScopedEnv.h"

namespace tw::support {

// A fresh, empty application home for one test: makes a private folder under the temporary
// directory, points TARNWICK_HOME at it for the scope, and removes it afterwards.
// Singletons that fix their file at first use (UserDefaults::standard(),
// CredentialStore::standard()) keep the home they first saw; tests construct their own
// instances on path() instead, or call Settings::instance().reload().
class TempHome {
 public:
  TempHome() : path_(makeFolder()), env_("TARNWICK_HOME", path_.string()) {}
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  static std::filesystem::path makeFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "tarnwick-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();  // no home, no test
    return pattern;
  }

  std::filesystem::path path_;
  ScopedEnv env_;
};

}  // namespace tw::support
