// The presence record an instance keeps in the rendezvous folder beside its socket: a small
// regular file named "<session peer id>.peer" holding its display name. Anyone of the same
// user may put anything under such a name, so a record is read without following links,
// only when it is a regular file, without waiting on it, and never past a small bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class PresenceRecord {
 public:
  static constexpr size_t kMaxNameBytes = 256;

  // The display name in the record `name` of the folder open as `dirFd`: its bytes up to the
  // first NUL, at most kMaxNameBytes. Nothing when it is not a regular file or cannot be read.
  static std::optional<std::string> read(int dirFd, const std::string& name);
  // Writes the record through a temporary file made anew (never one found there) and a rename.
  static bool write(int dirFd, const std::string& name, std::string_view displayName);
};

}  // namespace tw
