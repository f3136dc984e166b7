/*
 * Checks how XML text becomes nested maps, lists and texts, and which documents are refused. Two
 * tables drive most of it: one pairs documents with the exact tree expected, the other pairs bad
 * documents with a fragment of the error message. Single tests then cover walking a realistic
 * answer by name, the nesting limit, the different input forms, reuse of one parser object and
 * calls without a place for the error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/xml/XMLParser.h"

namespace tw {
namespace {

struct TreeCase {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string document;
  XmlValue expected;
};

class XMLParserTreeTest : public testing::TestWithParam<TreeCase> {};

TEST_P(XMLParserTreeTest, BuildsTheExpectedMaps) {
  const TreeCase& c = GetParam();
  // Filled beforehand to show that a successful parse does not write to the caller's error, not
  // even to clear it.
  std::string error = "untouched";
  std::optional<XmlValue> doc = XMLParser::dictionaryForXMLString(c.document, &error);
  ASSERT_TRUE(doc.has_value()) << error;
  EXPECT_EQ(*doc, c.expected);
  EXPECT_EQ(error, "untouched");
}

// Attributes and child elements share one map under their names. A name seen once holds its value
// directly; a second use turns it into a list in document order, with an attribute ahead of the
// children. Text goes under "text" to the next element that ends, not to the one it stands in: in
// <a>hello<b/>world</a>, b ends first and takes "hello", which leaves "world" for a.
INSTANTIATE_TEST_SUITE_P(
    Documents, XMLParserTreeTest,
    testing::Values(
        TreeCase{
            "TwoSameNamedChildrenMakeAList", "<r><node id=\"1\"/><node id=\"2\"/></r>",
            XmlMap{{"r", XmlMap{{"node", XmlList{XmlMap{{"id", "1"}}, XmlMap{{"id", "2"}}}}}}}},
        TreeCase{"ThreeChildrenStayInDocumentOrder", "<r><n v=\"a\"/><n v=\"b\"/><n v=\"c\"/></r>",
                 XmlMap{{"r", XmlMap{{"n", XmlList{XmlMap{{"v", "a"}}, XmlMap{{"v", "b"}},
                                                   XmlMap{{"v", "c"}}}}}}}},
        TreeCase{"OneChildIsAMapNotAList", "<r><node id=\"1\"/></r>",
                 XmlMap{{"r", XmlMap{{"node", XmlMap{{"id", "1"}}}}}}},
        TreeCase{"TextOnlyElementKeepsItsAttributes", "<e k=\"v\">42</e>",
                 XmlMap{{"e", XmlMap{{"k", "v"}, {"text", "42"}}}}},
        TreeCase{"AttributeAndChildOfOneNameShareAList", "<r node=\"attr\"><node a=\"1\"/></r>",
                 XmlMap{{"r", XmlMap{{"node", XmlList{"attr", XmlMap{{"a", "1"}}}}}}}},
        TreeCase{"LineBreaksGoToTheNextElementThatEnds", "<a>\n<b x=\"1\"/>\n</a>",
                 XmlMap{{"a", XmlMap{{"b", XmlMap{{"x", "1"}, {"text", "\n"}}}, {"text", "\n"}}}}},
        TreeCase{"TextBeforeAChildBelongsToTheChild", "<a>hello<b/>world</a>",
                 XmlMap{{"a", XmlMap{{"b", XmlMap{{"text", "hello"}}}, {"text", "world"}}}}},
        TreeCase{"WhitespaceOnlyTextIsKept", "<a> \t </a>",
                 XmlMap{{"a", XmlMap{{"text", " \t "}}}}},
        TreeCase{"CdataContentIsNotCollected", "<a>x<![CDATA[<y>&amp;]]>z</a>",
                 XmlMap{{"a", XmlMap{{"text", "xz"}}}}},
        TreeCase{"EntitiesAreReplaced", "<a t=\"&lt;&amp;&quot;\">&#65;&gt;&apos;&#x263A;</a>",
                 XmlMap{{"a", XmlMap{{"t", "<&\""}, {"text", "A>'\xE2\x98\xBA"}}}}},
        TreeCase{"ElementTextReplacesAnAttributeNamedText", "<a text=\"attr\">body</a>",
                 XmlMap{{"a", XmlMap{{"text", "body"}}}}},
        TreeCase{"AttributeNamedTextStaysWithoutText", "<a text=\"attr\"/>",
                 XmlMap{{"a", XmlMap{{"text", "attr"}}}}},
        TreeCase{"EmptyDocumentElementIsAnEmptyMap", "<?xml version=\"1.0\"?>\n<a/>\n",
                 XmlMap{{"a", XmlMap{}}}},
        TreeCase{"CommentsAndProcessingInstructionsAreSkipped", "<a><!-- note --><?pi data?>x</a>",
                 XmlMap{{"a", XmlMap{{"text", "x"}}}}},
        TreeCase{"NamespacePrefixesStayAsWritten", "<p:a xmlns:p=\"urn:x\" p:k=\"1\"/>",
                 XmlMap{{"p:a", XmlMap{{"xmlns:p", "urn:x"}, {"p:k", "1"}}}}},
        TreeCase{"DeclaredLatin1BecomesUtf8",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>",
                 XmlMap{{"a", XmlMap{{"text", "caf\xC3\xA9"}}}}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(XMLParserTest, CloudAnswerCanBeWalkedByName) {
  const std::string answer =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Hobcart>\n"
      "  <Command id=\"list_resp\" status=\"200 OK\">\n"
      "    <node type=\"1\" name=\"a.jpg\" size=\"8589934592\"/>\n"
      "    <node type=\"2\" name=\"photos\"/>\n"
      "  </Command>\n"
      "</Hobcart>\n";
  std::string error;
  auto doc = XMLParser::dictionaryForXMLString(answer, &error);
  ASSERT_TRUE(doc) << error;
  // Command occurs once in its parent, so it is a map and the path can pass straight through it.
  const XmlValue* command = doc->find({"Hobcart", "Command"});
  ASSERT_NE(command, nullptr);
  // The attribute is "200 OK"; only the number at its start is read.
  EXPECT_EQ(command->numberAt("status"), 200);
  // Each node also carries a "text" entry with the whitespace before it, so the checks ask for
  // single names and do not compare whole maps.
  auto nodes = command->elements("node");
  ASSERT_EQ(nodes.size(), 2u);
  // The size is 2^33, which would be lost in a 32-bit number.
  EXPECT_EQ(nodes[0]->numberAt("size"), 8589934592LL);
  EXPECT_EQ(nodes[1]->textOr("name"), "photos");
  // The whitespace after the last node belongs to Command, not to the nodes.
  EXPECT_EQ(command->textOr("text"), "\n  ");
}

struct BadCase {
  const char* name;
  std::string document;
  // A fragment the message must contain; the other words may change freely. Many cases ask just
  // for "line", meaning that some position has to be reported.
  const char* mentions;
};

class XMLParserRefusesTest : public testing::TestWithParam<BadCase> {};

TEST_P(XMLParserRefusesTest, GivesNoTreeAndAnError) {
  const BadCase& c = GetParam();
  std::string error;
  std::optional<XmlValue> doc = XMLParser::dictionaryForXMLString(c.document, &error);
  // The streamed part is evaluated only when the expectation fails, that is, when doc does hold a
  // value.
  EXPECT_FALSE(doc.has_value()) << doc->debugString();
  EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
}

// Builds elements inside one another without text or attributes: a depth of 2 gives
// <e><e></e></e>.
std::string nested(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<e>";
  for (std::size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XMLParserRefusesTest,
    testing::Values(
        BadCase{"Empty", "", "no XML data"}, BadCase{"OnlyWhitespace", " \n", "line 2"},
        BadCase{"EndsInsideAnElement", "<a><b x=\"1\">text", "line 1"},
        BadCase{"EndsInsideATag", "<a><b x=\"1", "line"},
        BadCase{"MismatchedEndTag", "<a>\n<b></a>", "line 2"},
        BadCase{"SecondDocumentElement", "<a/><b/>", "line"},
        BadCase{"UndefinedEntity", "<a>&nbsp;</a>", "line"},
        BadCase{"RepeatedAttribute", "<a x=\"1\" x=\"2\"/>", "line"},
        BadCase{"NotXml", "HTTP/1.1 200 OK", "line"},
        BadCase{"Doctype", "<!DOCTYPE a><a/>", "document type"},
        BadCase{"EntityExpansion",
                "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
                "<lolz>&lol2;</lolz>",
                "document type"},
        BadCase{"ExternalEntity",
                "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
                "document type"},
        BadCase{"NestedTooDeeply", nested(XMLParser::kMaxDepth + 1), "nested too deeply"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(XMLParserTest, NestingUpToTheLimitIsAccepted) {
  std::string error;
  auto doc = XMLParser::dictionaryForXMLString(nested(XMLParser::kMaxDepth), &error);
  ASSERT_TRUE(doc) << error;
  std::size_t depth = 0;
  // Each e has at most one child, so get returns a map at every level. The innermost map is empty,
  // gives null and ends the loop; the count shows that no level was dropped.
  for (const XmlValue* at = doc->get("e"); at; at = at->get("e")) ++depth;
  EXPECT_EQ(depth, XMLParser::kMaxDepth);
}

// The string, the byte vector and the string view must lead to equal trees, so a caller may pass
// whichever form it has.
TEST(XMLParserTest, ByteFormsAgreeWithTheTextForm) {
  const std::string text = "<a k=\"v\"><b/>t</a>";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::string error;
  auto fromText = XMLParser::dictionaryForXMLString(text, &error);
  auto fromBytes = XMLParser::dictionaryForXMLData(bytes, &error);
  auto fromView = XMLParser::dictionaryForXMLData(std::string_view(text), &error);
  ASSERT_TRUE(fromText && fromBytes && fromView) << error;
  EXPECT_EQ(*fromText, *fromBytes);
  EXPECT_EQ(*fromText, *fromView);
}

TEST(XMLParserTest, ParserObjectStartsEachParseEmpty) {
  std::string error;
  XMLParser parser;
  // The parser reports later failures through this address, so the string has to live as long as
  // the parser is used; here it is declared first and destroyed last.
  parser.initWithError(&error);

  // Stops with a still open and text not yet given to any element. If either survived, the next
  // tree would have an extra level or "left over" in front of "one".
  auto first = parser.objectWithData(std::string_view("<a><x/>left over"));
  EXPECT_FALSE(first);
  EXPECT_FALSE(error.empty());

  // The caller clears the old message, because a successful parse leaves the string as it was.
  error.clear();
  auto second = parser.objectWithData(std::string_view("<b>one</b>"));
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(*second, XmlValue(XmlMap{{"b", XmlMap{{"text", "one"}}}}));
  EXPECT_TRUE(error.empty());

  // After a success, too, nothing may carry over: c must not receive the text "one".
  auto third = parser.objectWithData(std::string_view("<c/>"));
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, XmlValue(XmlMap{{"c", XmlMap{}}}));
}

TEST(XMLParserTest, ErrorPlaceMayBeOmitted) {
  // With a null place for the error, the empty result is the only sign of failure.
  EXPECT_FALSE(XMLParser::dictionaryForXMLString("<a>", nullptr));
  EXPECT_TRUE(XMLParser::dictionaryForXMLString("<a/>", nullptr));
}

}  // namespace
}  // namespace tw
