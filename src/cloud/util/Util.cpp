/*
 * Converts bytes and text for the cloud layer without keeping state between calls. Enciphering and
 * deciphering share one helper, which derives its key through md5Digest(), so both directions
 * agree on the key as long as they get the same text. The text conversions work byte by byte, and
 * decoding checks the finished result as UTF-8. Failures come back as an empty optional, except in
 * stringByEscape() and getPeerId(), which return empty text.
 */
#include "cloud/util/Util.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "cloud/util/DeviceInfo.h"
#include "common/XmlFormatMake.h"
#include "rt/Utf8.h"

namespace tw {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key is checked before the data, so an empty key gives none even for empty data. The MD5
// digest is 16 bytes, exactly the key size of AES-128, so a key text of any length fits.
std::optional<Util::Bytes> aes(std::span<const uint8_t> data, std::string_view key, bool encrypt) {
  if (key.empty()) return std::nullopt;
  if (data.empty()) return Util::Bytes{};
  if (!encrypt && data.size() % 16 != 0) return std::nullopt;
  const auto digest = Util::md5Digest(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, digest.data(), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return std::nullopt;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);
  // Padding adds 1 to 16 bytes, so one spare block is enough: 5 bytes encipher to 16, and 16 bytes
  // encipher to 32. The excess is cut off at the end.
  Util::Bytes out(data.size() + 16);
  int n = 0;
  int total = 0;
  // EVP takes int lengths; feed large bodies in pieces.
  constexpr size_t kStep = size_t{1} << 30;
  for (size_t off = 0; off < data.size(); off += kStep) {
    const size_t len = std::min(kStep, data.size() - off);
    if (EVP_CipherUpdate(ctx.get(), out.data() + total, &n, data.data() + off,
                         static_cast<int>(len)) != 1) {
      return std::nullopt;
    }
    total += n;
  }
  // Deciphering holds back the last block until this call, which checks and strips the padding;
  // the output is not complete, nor known to be good, before it succeeds.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &n) != 1) return std::nullopt;
  total += n;
  out.resize(static_cast<size_t>(total));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::array<uint8_t, 16> Util::md5Digest(std::span<const uint8_t> bytes) {
  std::array<uint8_t, 16> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

std::string Util::md5(std::string_view text) {
  const auto d = md5Digest(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::string s;
  s.reserve(32);
  for (uint8_t b : d) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

std::optional<Util::Bytes> Util::dataByAes(std::span<const uint8_t> data, std::string_view key) {
  return aes(data, key, true);
}

std::optional<Util::Bytes> Util::dataByunAes(std::span<const uint8_t> data, std::string_view key) {
  return aes(data, key, false);
}

std::string Util::stringByURLEncoding(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // A space becomes "%20", not "+". Bytes above 127 are escaped singly, so the two UTF-8 bytes
    // C3 A9 give "%C3%A9"; the unsigned loop variable keeps the table index within 0..15.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> Util::decodeFromPercentEscapeString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "%41" gives 4 * 16 + 1 = 65, "A". Decoded bytes are not scanned again, so "%2541" becomes
    // "%41", and "+" is kept as it is.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // Checked on the whole result, since one character may be spread over several escapes.
  if (!rt::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string Util::stringByEscape(std::string_view text) {
  // The same five entities as the peer commands use.
  return XmlFormatMake::stringByEscape(text).value_or(std::string());
}

std::string Util::getPeerId() { return DeviceInfo::getMacAddr().value_or(std::string()); }

}  // namespace tw
