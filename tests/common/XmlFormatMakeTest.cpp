/*
 * Runs a table of strings through XmlFormatMake::stringByEscape and expects each of the five XML
 * special characters replaced once, so the ampersand of an existing entity is escaped too.
 */
#include <gtest/gtest.h>

#include "common/XmlFormatMake.h"

namespace tw {
namespace {

TEST(XmlFormatMake, EscapesEachSpecialCharacterOnce) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain name.jpg", "plain name.jpg"},
      {"a<b&", "a&lt;b&amp;"},
      {"&lt;", "&amp;lt;"},
      {"<>&\"'", "&lt;&gt;&amp;&quot;&apos;"},
      {"\xE5\x90\x8D<1>", "\xE5\x90\x8D&lt;1&gt;"},  // UTF-8 bytes pass through
  };
  for (const auto& c : cases) EXPECT_EQ(XmlFormatMake::stringByEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tw
