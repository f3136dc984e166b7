// Where the screen tests draw their screens for a look: one folder of the build, never the
// source tree nor the folder a test runs in.
#pragma once

#include <filesystem>
#include <string>

namespace tw::support {

// The build's tests/screens folder, made when missing.
std::filesystem::path screenshotFolder();

// The PNG file for the screen `name` in that folder.
std::filesystem::path screenshotPath(const std::string& name);

}  // namespace tw::support
