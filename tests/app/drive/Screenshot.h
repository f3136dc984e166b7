// Where the drive screens' tests draw the screen for a look: the build's screens folder (or
// TW_SCREENSHOTS), one PNG per name.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tw::testing {

inline std::filesystem::path screenshotPath(const std::string& name) {
  const char* dir = std::getenv("TW_SCREENSHOTS");
  std::filesystem::path folder =
      dir ? std::filesystem::path(dir) : std::filesystem::current_path() / "screens";
  std::filesystem::create_directories(folder);
  return folder / ("drive-" + name + ".png");
}

}  // namespace tw::testing
