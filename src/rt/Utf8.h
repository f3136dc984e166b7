#pragma once

#include <string_view>

namespace tw::rt {

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF. Names and addresses from peers and servers are
// checked with it before they are shown, stored or used.
bool isValidUtf8(std::string_view text);

}  // namespace tw::rt
