// The device's hardware model string, as the large-picture memory budget reads it.
#pragma once

#include <string>

namespace tw::plat {

// The setting that overrides the model (environment TARNWICK_PLATFORM_MODEL).
inline constexpr const char* kHardwareModelKey = "platform.model";

// The setting when it is set and not empty, else the machine name uname() gives ("x86_64",
// "aarch64"), else "unknown".
std::string hardwareModel();

}  // namespace tw::plat
