#pragma once

#include <string>
#include <string_view>

namespace tw::rt {

// True when `text` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing above U+10FFFF. Names and addresses from peers and servers are
// checked with it before they are shown, stored or used.
bool isValidUtf8(std::string_view text);

// A name from a peer, the drive or a folder as the screens show it: each control character,
// line or paragraph separator and direction mark, embedding, override or isolate becomes
// U+FFFD, and so does each byte of a malformed sequence. So a name can neither break the line it
// is shown on nor turn its end around (a right-to-left override disguising its extension).
std::string shownName(std::string_view text);

}  // namespace tw::rt
