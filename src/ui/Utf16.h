// UTF-8 and UTF-16 conversions for text input: lengths the screens limit are counted in UTF-16
// code units. Invalid UTF-8 becomes U+FFFD; a lone surrogate becomes U+FFFD in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::ui {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
size_t utf16Length(std::string_view utf8);
inline bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace tw::ui
