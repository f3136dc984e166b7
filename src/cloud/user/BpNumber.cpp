/*
 * Parses numbers out of attribute and cookie text, reporting unreadable input as none or as the
 * caller's fallback.
 */
#include "cloud/user/BpNumber.h"

#include <algorithm>
#include <limits>

#include "common/xml/XmlValue.h"

namespace tw {

std::optional<uint64_t> BpNumber::unsignedDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t n = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. With n =
    // 1844674407370955161 a next digit 5 gives exactly the 64-bit maximum and passes; a 6 lowers
    // the bound to 1844674407370955160, n exceeds it and the result is none.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // Blanks or a lone "+" get here without a digit; none keeps them apart from a real "0".
  if (digits == 0) return std::nullopt;
  return n;
}

int32_t BpNumber::leadingInt32(std::string_view text, int32_t fallback) {
  const auto n = XmlValue::leadingNumber(text);
  if (!n) return fallback;
  return static_cast<int32_t>(std::clamp<int64_t>(*n, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace tw
