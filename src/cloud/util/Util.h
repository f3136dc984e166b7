#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Small operations the cloud framing and commands share: digests, the AES layer, percent
// coding, XML escaping and the cloud peer id. Stateless; any thread.
class Util {
 public:
  using Bytes = std::vector<uint8_t>;

  // 32 lower-case hexadecimal characters of the MD5 of the text's bytes.
  static std::string md5(std::string_view text);
  // The 16 raw digest bytes: the AES key of a session id is this digest, not its hex text.
  static std::array<uint8_t, 16> md5Digest(std::span<const uint8_t> bytes);

  // AES-128-ECB with PKCS#7 padding under md5Digest(key). Empty input comes back unchanged
  // (not enciphered); an empty key gives none.
  static std::optional<Bytes> dataByAes(std::span<const uint8_t> data, std::string_view key);
  // The inverse; none for an empty key, a length that is not a multiple of 16, or bad padding
  // (which is what a wrong key usually gives). Empty input comes back empty.
  static std::optional<Bytes> dataByunAes(std::span<const uint8_t> data, std::string_view key);

  // Every byte but A-Z, a-z, 0-9 and "-_.~" as "%XX" with upper-case hex digits.
  static std::string stringByURLEncoding(std::string_view text);
  // "%XX" escapes replaced by their bytes; none when the result is not UTF-8. A "%" without two
  // hexadecimal digits after it stays as it is.
  static std::optional<std::string> decodeFromPercentEscapeString(std::string_view text);
  // The five XML special characters replaced once each by their predefined entities.
  static std::string stringByEscape(std::string_view text);

  // The cloud peer id (DeviceInfo::getMacAddr), or empty text when there is none.
  static std::string getPeerId();

};

}  // namespace tw
