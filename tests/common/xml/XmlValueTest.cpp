/*
 * Checks how a parsed tree is read. A value is a text, a list or a map, and asking it for
 * something its kind lacks gives null, an empty result or the caller's fallback, so lookups can be
 * chained over answers of unknown shape. Numbers are read from the start of a text, and a table
 * lists the accepted forms and the limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/xml/XmlValue.h"

namespace tw {
namespace {

TEST(XmlValueTest, AccessorsAreNullSafeAcrossKinds) {
  const XmlValue text("hi");
  const XmlValue list(XmlList{"a", "b"});
  const XmlValue map(XmlMap{{"k", "v"}, {"child", XmlMap{{"x", "1"}}}});

  EXPECT_EQ(text.get("k"), nullptr);
  EXPECT_EQ(list.get("k"), nullptr);
  EXPECT_EQ(map.get("missing"), nullptr);
  EXPECT_EQ(map.text(), nullptr);
  EXPECT_EQ(text.map(), nullptr);
  EXPECT_EQ(map.list(), nullptr);

  EXPECT_EQ(map.textAt("child"), nullptr);  // an element, not a text
  ASSERT_NE(map.textAt("k"), nullptr);
  EXPECT_EQ(*map.textAt("k"), "v");
  EXPECT_EQ(map.textOr("missing", "dflt"), "dflt");
  EXPECT_EQ(text.textOr("k", "dflt"), "dflt");

  // The path takes one key per step. Going on from "x" asks a text for a key and gives null, while
  // an empty path gives the starting value itself.
  EXPECT_EQ(*map.find({"child", "x"})->text(), "1");
  EXPECT_EQ(map.find({"child", "x", "deeper"}), nullptr);
  EXPECT_EQ(map.find({"nothing", "x"}), nullptr);
  EXPECT_EQ(map.find({}), &map);
}

TEST(XmlValueTest, ItemsSeesOneOrMany) {
  const XmlValue single(XmlMap{{"id", "1"}});
  auto one = single.items();
  ASSERT_EQ(one.size(), 1u);
  // The pointer leads to the value itself and not to a copy, so the value must outlive the result.
  EXPECT_EQ(one[0], &single);

  const XmlValue many(XmlList{XmlMap{{"id", "1"}}, XmlMap{{"id", "2"}}});
  auto two = many.items();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]->textOr("id"), "2");
}

// Only maps count as elements. The text "attr" in the list is passed over, and a map standing
// alone counts as a list of one.
TEST(XmlValueTest, ElementsSkipsAnAttributeSharingTheName) {
  const XmlValue element(XmlMap{{"node", XmlList{"attr", XmlMap{{"id", "1"}}, XmlMap{{"id", "2"}}}},
                                {"one", XmlMap{{"id", "3"}}},
                                {"plain", "just text"}});
  auto nodes = element.elements("node");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->textOr("id"), "1");
  EXPECT_EQ(element.elements("one").size(), 1u);
  EXPECT_TRUE(element.elements("plain").empty());
  EXPECT_TRUE(element.elements("missing").empty());
}

struct NumberCase {
  const char* text;
  // Empty when the text has no number at its start, which differs from a number of 0.
  std::optional<std::int64_t> expected;
};

class LeadingNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumberTest, ReadsTheNumberAtTheStart) {
  EXPECT_EQ(XmlValue::leadingNumber(GetParam().text), GetParam().expected)
      << "text: \"" << GetParam().text << "\"";
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Leading whitespace and one sign may come before the digits, and reading stops at the first other
// character, so "1.5" gives 1. A sign must touch its digits, which is why "- 1" has no number.
// Values out of range are held at the limit: 9223372036854775808 is one too many and gives kMax.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingNumberTest,
    testing::Values(NumberCase{"42", 42}, NumberCase{"200 OK", 200}, NumberCase{" \n\t-7x", -7},
                    NumberCase{"+3", 3}, NumberCase{"1.5", 1}, NumberCase{"007", 7},
                    NumberCase{"", std::nullopt}, NumberCase{"-", std::nullopt},
                    NumberCase{"abc", std::nullopt}, NumberCase{"x1", std::nullopt},
                    NumberCase{"- 1", std::nullopt}, NumberCase{"9223372036854775807", kMax},
                    NumberCase{"9223372036854775808", kMax},
                    NumberCase{"-9223372036854775808", kMin},
                    NumberCase{"-99999999999999999999999", kMin},
                    NumberCase{"8589934592", 8589934592LL}));

TEST(XmlValueTest, NumberAtFallsBackWhenThereIsNoNumber) {
  const XmlValue element(
      XmlMap{{"status", "403"}, {"bad", "n/a"}, {"child", XmlMap{{"text", "5"}}}});
  EXPECT_EQ(element.numberAt("status"), 403);
  // Without a fallback argument the answer is 0, so a caller who must tell a real 0 from a missing
  // number has to pass another value.
  EXPECT_EQ(element.numberAt("bad"), 0);
  EXPECT_EQ(element.numberAt("missing", -1), -1);
  // The child holds "5" under "text", but that entry is not looked into.
  EXPECT_EQ(element.numberAt("child", -1), -1);  // an element is not a number
  EXPECT_EQ(XmlValue(XmlMap{}).number(), std::nullopt);
}

TEST(XmlValueTest, DebugStringShowsStructureAndEscapes) {
  const XmlValue v(XmlMap{{"a", XmlList{"x\n\"", XmlMap{}}}, {"b", "1"}});
  // Texts are quoted with line breaks and quotes escaped, while keys stand bare; an empty map
  // shows as {}.
  EXPECT_EQ(v.debugString(), "{a: [\"x\\n\\\"\", {}], b: \"1\"}");
}

}  // namespace
}  // namespace tw
