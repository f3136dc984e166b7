#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Reads the service's "Set-Cookie" field: all of its lines joined with ", ", each a
// "name=value" followed by "; attribute" pairs. Names match exactly, so "result" is never found
// inside "blogresult" nor "sessionid" inside "hobsessionid".
class BpSetCookie {
 public:
  // The value of the first cookie (or attribute) called `name`. A value counts only when
  // something follows it (a ";" or the next line); one cut off at the end of the field is none.
  static std::optional<std::string> value(std::string_view field, std::string_view name);
};

}  // namespace tw
