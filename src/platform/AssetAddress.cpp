/*
 * Makes a photo library address from the hash of a file's path, and takes the id back out of such
 * an address. forFile() gets its id from sha1Hex() and writes the ending twice, before the query
 * and in it. idOf() checks only the prefix and the 40 digits, not the ending.
 */
#include "platform/AssetAddress.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace tw::plat {

namespace {
constexpr std::string_view kPrefix = "assets-library://asset/asset.";
}

std::string AssetAddress::sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string AssetAddress::forFile(std::string_view relativePath, PhotoAsset::Type type,
                                  std::string_view movieExtension) {
  std::string ext = "JPG";
  if (type == PhotoAsset::Type::kVideo) {
    ext.clear();
    // Only letters and digits are kept, so ".mp4" gives "MP4" and no character of the ending needs
    // escaping.
    for (char c : movieExtension) {
      if (std::isalnum(static_cast<unsigned char>(c)))
        ext += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (ext.empty()) ext = "MOV";
  }
  return std::string(kPrefix) + ext + "?id=" + sha1Hex(relativePath) + "&ext=" + ext;
}

std::optional<std::string> AssetAddress::idOf(std::string_view url) {
  if (url.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const size_t at = url.find("?id=");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view id = url.substr(at + 4, 40);
  if (id.size() != 40) return std::nullopt;
  const size_t after = at + 4 + 40;
  // The id must end the address or be followed by '&', so a run of 41 digits is refused rather
  // than cut to 40.
  if (after < url.size() && url[after] != '&') return std::nullopt;
  std::string out;
  for (char c : id) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

}  // namespace tw::plat
