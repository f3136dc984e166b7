/*
 * Runs two tables of byte strings through the UTF-8 helpers. The first sets well-formed text
 * against malformed shapes for isValidUtf8(). The second checks that shownName() replaces control
 * and direction characters and broken bytes by a mark, leaves other text alone, and gives valid
 * UTF-8 even for malformed input.
 */
#include <gtest/gtest.h>

#include <string>

#include "rt/Utf8.h"

namespace tw::rt {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesEveryMalformedShape) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Some refused rows have the right lead and continuation pattern and fail only on their value:
  // ED A0 80 would decode to U+D800, and F4 90 80 80 to U+110000, one past the last code point.
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE5\xBC\xA0\xE4\xB8\x89", true},  // two CJK characters
      {"\xF0\x9F\x98\x80", true},          // outside the basic plane
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the last code point
      {"\x80", false},                     // stray continuation byte
      {"\xC3", false},                     // cut before its continuation
      {"ab\xE5\xBC", false},               // cut at the end
      {"\xC0\xAF", false},                 // overlong "/"
      {"\xE0\x80\xAF", false},             // overlong, three bytes
      {"\xED\xA0\x80", false},             // a surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},     // five-byte form
      {"\xC3\x28", false},                 // continuation missing mid-text
  };
  for (const auto& c : cases)
    EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, ShownNamesCannotBreakALineOrTurnTheirEndAround) {
  const std::string mark = "\uFFFD";
  struct Case {
    std::string name;
    std::string shown;
  };
  // A refused character gives one mark however many bytes it has, so C2 85 becomes one; malformed
  // bytes are marked one by one, so C0 AF becomes two. The row with a NUL passes its length of 8,
  // or the string would end after "nul".
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"张三 的 文件.txt", "张三 的 文件.txt"},
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"},  // Hebrew stays
      {"\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.png"},
      {"line\nbreak.jpg", "line" + mark + "break.jpg"},
      {"a\rb\tc\x7f", "a" + mark + "b" + mark + "c" + mark},
      {std::string("nul\0.txt", 8), "nul" + mark + ".txt"},
      {"\xC2\x85next", mark + "next"},                         // C1 next-line
      {"invoice\u202Efdp.exe", "invoice" + mark + "fdp.exe"},  // right-to-left override
      {"a\u202Ab\u202Bc\u202Cd\u202De", "a" + mark + "b" + mark + "c" + mark + "d" + mark + "e"},
      {"\u2066x\u2067y\u2068z\u2069", mark + "x" + mark + "y" + mark + "z" + mark},
      {"\u200Eltr\u200Frtl\u061C", mark + "ltr" + mark + "rtl" + mark},
      {"para\u2028line\u2029", "para" + mark + "line" + mark},
      {"bad\xFF\xC3", "bad" + mark + mark},
      {"\xC0\xAF", mark + mark},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shownName(c.name), c.shown) << testing::PrintToString(c.name);
    EXPECT_TRUE(isValidUtf8(shownName(c.name)));
  }
}

}  // namespace
}  // namespace tw::rt
