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

}  // namespace
}  // namespace tw::rt
