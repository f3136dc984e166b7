/*
 * Caches nothing: each call asks the setting first and uname() only if that is empty, so the
 * result is never empty.
 */
#include "platform/HardwareModel.h"

#include <sys/utsname.h>

#include "rt/Settings.h"

namespace tw::plat {

std::string hardwareModel() {
  std::string configured = rt::Settings::instance().string(kHardwareModelKey);
  if (!configured.empty()) return configured;
  utsname names{};
  if (::uname(&names) == 0 && names.machine[0] != '\0') return names.machine;
  return "unknown";
}

}  // namespace tw::plat
