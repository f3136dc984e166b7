#include "rt/Utf8.h"

#include <cstdint>

namespace tw::rt {

namespace {

// The code point of the sequence at text[i] and its length; false for a malformed one.
bool decodeAt(std::string_view text, size_t i, uint32_t& cp, size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    cp = c;
    length = 1;
    return true;
  }
  size_t extra;
  if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return false;
  }
  if (text.size() - i <= extra) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  length = extra + 1;
  return true;
}

// Characters that would break a line or change the direction of what follows them.
bool isUnsafeToShow(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||  // C0, DEL, C1
         cp == 0x061C ||                             // Arabic letter mark
         cp == 0x200E || cp == 0x200F ||             // left-to-right and right-to-left marks
         cp == 0x2028 || cp == 0x2029 ||             // line and paragraph separators
         (cp >= 0x202A && cp <= 0x202E) ||           // embeddings and overrides
         (cp >= 0x2066 && cp <= 0x2069);             // isolates
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  uint32_t cp;
  size_t length;
  for (size_t i = 0; i < text.size(); i += length) {
    if (!decodeAt(text, i, cp, length)) return false;
  }
  return true;
}

std::string shownName(std::string_view text) {
  static constexpr std::string_view kReplacement = "\uFFFD";
  std::string out;
  out.reserve(text.size());
  uint32_t cp;
  size_t length;
  for (size_t i = 0; i < text.size(); i += length) {
    if (!decodeAt(text, i, cp, length)) {
      length = 1;
      out += kReplacement;
    } else if (isUnsafeToShow(cp)) {
      out += kReplacement;
    } else {
      out.append(text, i, length);
    }
  }
  return out;
}

}  // namespace tw::rt
