/*
 * Pins the address format of library photos and movies: the SHA-1 of a file's relative path in
 * upper-case hex, put into a URL with an ending, and the reverse step that takes the id back out.
 */
#include <gtest/gtest.h>

#include "platform/AssetAddress.h"

namespace tw::plat {
namespace {

TEST(AssetAddress, IsTheSha1OfThePlaceInTheLibrary) {
  EXPECT_EQ(AssetAddress::sha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(AssetAddress::forFile("abc", PhotoAsset::Type::kPhoto),
            "assets-library://asset/asset.JPG?id=A9993E364706816ABA3E25717850C26C9CD0D89D&ext=JPG");
  // A PNG is addressed like any photo; a movie carries its own ending.
  EXPECT_EQ(AssetAddress::forFile("abc", PhotoAsset::Type::kVideo, ".mp4"),
            "assets-library://asset/asset.MP4?id=A9993E364706816ABA3E25717850C26C9CD0D89D&ext=MP4");
}

TEST(AssetAddress, ReadsTheIdBackAndRefusesOtherAddresses) {
  const std::string url = AssetAddress::forFile("Trip/五月 a&b.jpg", PhotoAsset::Type::kPhoto);
  // Must hold before the dereference below, since idOf() answers with an empty optional for an
  // address it refuses.
  ASSERT_TRUE(AssetAddress::idOf(url));
  EXPECT_EQ(*AssetAddress::idOf(url), AssetAddress::sha1Hex("Trip/五月 a&b.jpg"));
  // Nothing in it is changed by percent-unescaping or needs escaping.
  EXPECT_EQ(url.find_first_of("% +\"'"), std::string::npos);
  // Refused in turn: nothing at all, another scheme, an id of 6 digits, an id with Z, which is no
  // hex digit, and one of 42 digits where SHA-1 has 40.
  for (const char* bad :
       {"", "http://asset/asset.JPG?id=A9993E364706816ABA3E25717850C26C9CD0D89D",
        "assets-library://asset/asset.JPG?id=A9993E",
        "assets-library://asset/asset.JPG?id=Z9993E364706816ABA3E25717850C26C9CD0D89D",
        "assets-library://asset/asset.JPG?id=A9993E364706816ABA3E25717850C26C9CD0D89DFF"}) {
    EXPECT_FALSE(AssetAddress::idOf(bad)) << bad;
  }
  // A lower-case id is accepted and comes back in upper case.
  EXPECT_EQ(*AssetAddress::idOf("assets-library://asset/asset.JPG?id="
                                "a9993e364706816aba3e25717850c26c9cd0d89d&ext=JPG"),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

}  // namespace
}  // namespace tw::plat
