// Base64 (standard alphabet, "=" padding, no line breaks) of the device name carried in discovery
// datagrams. Peers decode with the same quirks, so the C-shaped pair keeps them; both take the
// capacity of their output buffer, because decoded text comes straight from the LAN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Texts of this many characters or more are refused by the decoder.
inline constexpr size_t kBase64MaxText = 1024;

// Writes the Base64 text of `len` bytes and a NUL into `out` (room for `outCap` characters,
// NUL included). A count of 0 or less gives the empty text. Returns -1, writing nothing, when
// `in` or `out` is null or the text and its NUL do not fit; 0 otherwise.
int tw_base64_encode(const uint8_t* in, int32_t len, char* out, size_t outCap);

// Decodes the NUL-terminated `in` into `out`, writing at most `outCap` bytes and no terminator
// (callers clear the buffer first). Stores the number of bytes written plus 1 through `outLen`
// when given. Returns -1, writing nothing, when `in` or `out` is null or `in` has
// kBase64MaxText characters or more; 0 otherwise. Missing "=" padding is supplied, and a
// character outside the alphabet counts as 0.
int tw_base64_decode(const char* in, uint8_t* out, size_t outCap, int32_t* outLen);

// Convenience forms without a size limit on the encoder side; nullopt when memory runs out.
std::optional<std::string> tw_base64_encode(std::span<const uint8_t> bytes);
std::optional<std::string> tw_base64_encode(std::string_view bytes);

// The decoder's rules on the text up to its first NUL; nullopt where the C form returns -1.
std::optional<std::vector<uint8_t>> tw_base64_decode(std::string_view text);

}  // namespace tw
