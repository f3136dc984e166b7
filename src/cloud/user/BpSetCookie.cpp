#include "cloud/user/BpSetCookie.h"

namespace tw {
namespace {

bool isNameChar(char c) {
  return c != '=' && c != ';' && c != ',' && c != ' ' && c != '\t' && c != '\r' && c != '\n';
}

// A "," that joins two lines: what follows (after blanks) is a name and "=". A "," inside a
// value (an Expires date: "Wed, 21 Oct ...") is followed by a blank-separated word instead.
bool isLineJoin(std::string_view f, size_t comma) {
  size_t i = comma + 1;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
  const size_t nameStart = i;
  while (i < f.size() && isNameChar(f[i])) ++i;
  return i > nameStart && i < f.size() && f[i] == '=';
}

}  // namespace

std::optional<std::string> BpSetCookie::value(std::string_view f, std::string_view name) {
  if (name.empty()) return std::nullopt;
  size_t i = 0;
  while (i < f.size()) {
    while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
    const size_t nameStart = i;
    while (i < f.size() && isNameChar(f[i])) ++i;
    const std::string_view found = f.substr(nameStart, i - nameStart);
    const bool hasValue = i < f.size() && f[i] == '=';
    size_t valueStart = hasValue ? i + 1 : i;
    // The value (or a flag attribute such as HttpOnly) runs to a ";" or a line join.
    size_t j = valueStart;
    bool terminated = false;
    while (j < f.size()) {
      if (f[j] == ';' || (f[j] == ',' && isLineJoin(f, j))) {
        terminated = true;
        break;
      }
      ++j;
    }
    if (hasValue && found == name) {
      if (!terminated) return std::nullopt;
      return std::string(f.substr(valueStart, j - valueStart));
    }
    if (j >= f.size()) break;
    i = j + 1;
  }
  return std::nullopt;
}

}  // namespace tw
