/*
 * Turns bytes into padded Base64 and back. Two inner routines, encodeInto and decodeInto, do the
 * work on memory their callers supply. The pointer functions answer 0 or -1, while the others
 * allocate their result and answer nullopt when memory runs out. Both decoders refuse long texts
 * before calling decodeInto, whose fixed buffer depends on that limit.
 */
#include "common/tw_base64.h"

#include <array>
#include <cstring>
#include <new>

namespace tw {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};  // out-of-alphabet characters (and "=") read as 0
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8. The
// terminating NUL is not counted.
size_t encodedLength(size_t n) { return (n + 2) / 3 * 4; }

// Writes exactly encodedLength(n) characters and no NUL, so the caller must have made that room.
void encodeInto(const uint8_t* in, size_t n, char* out) {
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  if (n - i == 2) {
    uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = '=';
  } else if (n - i == 1) {
    // One byte left fills two characters: "M" is 77, whose top six bits are 19 (T) and whose low
    // two become 16 (Q), giving "TQ==".
    uint32_t v = uint32_t{in[i]} << 16;
    *out++ = kAlphabet[v >> 18];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = '=';
    *out++ = '=';
  }
}

// `text` has fewer than kBase64MaxText characters and holds no NUL. Returns the bytes written.
size_t decodeInto(std::string_view text, uint8_t* out, size_t outCap) {
  // A trailing "/" is the digit 63 like any other; only "=" padding is supplied.
  char work[kBase64MaxText + 4];
  // Copied because padding may add up to three "=" and the caller's text is read-only: 6
  // characters become 8.
  std::memcpy(work, text.data(), text.size());
  size_t len = text.size();
  while (len % 4 != 0) work[len++] = '=';

  size_t written = 0;
  for (size_t g = 0; g < len; g += 4) {
    const auto* c = reinterpret_cast<const unsigned char*>(work + g);
    uint32_t a = kDecode[c[0]], b = kDecode[c[1]], d2 = kDecode[c[2]], d3 = kDecode[c[3]];
    // Joins four 6-bit digits into three bytes. In "TWE=" the digits 19, 22, 4 give 19 * 4 + 1 =
    // 77 (M) and 6 * 16 + 1 = 97 (a).
    uint8_t bytes[3] = {static_cast<uint8_t>(a * 4 + b / 16),
                        static_cast<uint8_t>((b % 16) * 16 + d2 / 4),
                        static_cast<uint8_t>((d2 % 4) * 64 + d3)};
    size_t count = 3;
    // Padding shows how many bytes are real: "TWE=" yields two, "TQ==" one.
    if (c[3] == '=') count = c[2] == '=' ? 1 : 2;
    for (size_t k = 0; k < count; ++k) {
      if (written == outCap) return written;
      out[written++] = bytes[k];
    }
  }
  return written;
}

}  // namespace

int tw_base64_encode(const uint8_t* in, int32_t len, char* out, size_t outCap) {
  if (in == nullptr || out == nullptr) return -1;
  size_t n = len > 0 ? static_cast<size_t>(len) : 0;
  // The extra 1 is for the NUL, so 3 bytes need room for 5 characters.
  if (encodedLength(n) + 1 > outCap) {
    // A cut Base64 text would decode to wrong bytes; hand back none rather than part of one.
    if (outCap > 0) out[0] = '\0';
    return -1;
  }
  encodeInto(in, n, out);
  out[encodedLength(n)] = '\0';
  return 0;
}

int tw_base64_decode(const char* in, uint8_t* out, size_t outCap, int32_t* outLen) {
  if (in == nullptr || out == nullptr) return -1;
  // The scan stops at the limit, so reaching it means the text is too long or has no NUL in range.
  size_t len = strnlen(in, kBase64MaxText);
  if (len >= kBase64MaxText) return -1;
  size_t written = decodeInto(std::string_view(in, len), out, outCap);
  if (outLen != nullptr) *outLen = static_cast<int32_t>(written + 1);
  return 0;
}

std::optional<std::string> tw_base64_encode(std::span<const uint8_t> bytes) {
  try {
    std::string text(encodedLength(bytes.size()), '\0');
    encodeInto(bytes.data(), bytes.size(), text.data());
    return text;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> tw_base64_encode(std::string_view bytes) {
  return tw_base64_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<uint8_t>> tw_base64_decode(std::string_view text) {
  // Cut at the first NUL, to read the same text as the C-string form would.
  text = text.substr(0, text.find('\0'));
  if (text.size() >= kBase64MaxText) return std::nullopt;
  try {
    // Room for whole groups, then trimmed to what was decoded: "TWE" reserves 3 bytes and keeps 2.
    std::vector<uint8_t> bytes((text.size() + 3) / 4 * 3);
    bytes.resize(decodeInto(text, bytes.data(), bytes.size()));
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tw
