// The addresses of the photo library's assets: made from the file's place in the library, so
// that the same file has the same address on every run (the photo backup records are keyed by
// it), and made of characters that no unescaping changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/PhotoAsset.h"

namespace tw::plat {

class AssetAddress {
 public:
  // "assets-library://asset/asset.JPG?id=<SHA-1 of relativePath, 40 upper-case hex>&ext=JPG";
  // a movie's ending is its file's (upper-cased, "MOV" when it has none).
  static std::string forFile(std::string_view relativePath, PhotoAsset::Type type,
                             std::string_view movieExtension = "MOV");
  // The 40-digit id of such an address; nullopt for anything else.
  static std::optional<std::string> idOf(std::string_view url);
  // The SHA-1 of `bytes`, 40 upper-case hex digits.
  static std::string sha1Hex(std::string_view bytes);
};

}  // namespace tw::plat
