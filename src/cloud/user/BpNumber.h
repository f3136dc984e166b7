#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// Numbers in the service's attributes and cookies.
class BpNumber {
 public:
  // An unsigned decimal: optional leading blanks, then digits up to the first other character;
  // none without a digit or beyond 64 bits. Sizes travel this way and are never cut.
  static std::optional<uint64_t> unsignedDecimal(std::string_view text);
  // The number at the start of the text, clamped to 32 bits; `fallback` without one.
  static int32_t leadingInt32(std::string_view text, int32_t fallback = 0);
};

}  // namespace tw
