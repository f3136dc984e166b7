#include "support/Screenshots.h"

namespace tw::support {

std::filesystem::path screenshotFolder() {
  // The build names it for this file alone, so no other test source depends on the build's path.
  const std::filesystem::path folder = TW_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

std::filesystem::path screenshotPath(const std::string& name) {
  return screenshotFolder() / (name + ".png");
}

}  // namespace tw::support
