#include "platform/DesktopOpenIn.h"

#include <unistd.h>

#include "rt/Log.h"

namespace tw::plat {

DesktopOpenIn::DesktopOpenIn(DesktopOpener opener, double waitSeconds)
    : opener_(std::move(opener)), waitSeconds_(waitSeconds) {}

bool DesktopOpenIn::presentOpenInMenu(const std::string& path) {
  if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
    rt::logLine("open in: the file is missing or unreadable");
    return false;
  }
  return opener_.open(path, waitSeconds_) != DesktopOpener::Result::kFailed;
}

}  // namespace tw::plat
