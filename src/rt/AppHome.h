#pragma once

#include <filesystem>

namespace tw::rt {

// The application home: $TARNWICK_HOME when set and not empty, else $XDG_DATA_HOME/tarnwick,
// else ~/.local/share/tarnwick. Looked up on every call (tests change TARNWICK_HOME) and made
// with mode 0700 when missing.
std::filesystem::path appHome();
// <home>/Documents, made when missing.
std::filesystem::path documentsDir();

}  // namespace tw::rt
