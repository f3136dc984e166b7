/*
 * Feeds head lines to HttpHeadReader one at a time, then reads back the status, the kept fields
 * and the done flag. The blank line after an interim head yields false and the reader carries on.
 * The one after the final head yields true, and lines fed later change nothing.
 */
#include "rt/HttpHeadReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::rt {
namespace {

// A status counts from 100 to 999 and must end after its third digit: 2001 and 099 both read as 0,
// and so does a number behind two blanks. feed() still returns false, because a status line alone
// never completes a head.
TEST(HttpHeadReaderTest, StatusIsExactlyThreeDigitsAfterTheFirstBlank) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 404\r\n", 404},   {"HTTP/1.1 999 x", 999},
      {"HTTP/1.1 100 Continue", 100}, {"HTTP/1.1 2001 OK\r\n", 0}, {"HTTP/1.1 20 OK", 0},
      {"HTTP/1.1 099 x", 0},           {"HTTP/1.1 -200", 0},        {"HTTP/1.1", 0},
      {"HTTP/1.1  200", 0},            {"HTTP/2 301\r\n", 301},     {"HTTP/1.1 2x0", 0},
  };
  for (const auto& [line, status] : cases) {
    HttpHeadReader reader;
    EXPECT_FALSE(reader.feed(line)) << line;
    EXPECT_EQ(reader.status(), status) << line;
  }
}

TEST(HttpHeadReaderTest, OnlyTheFinalHeadIsKeptAndTrailersAreNot) {
  HttpHeadReader reader;
  for (const char* line : {"HTTP/1.1 100 Continue\r\n", "X-Early: 1\r\n", "\r\n"})
    EXPECT_FALSE(reader.feed(line)) << line;
  EXPECT_FALSE(reader.done());
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "Set-Cookie: a=1\r\n", "set-cookie:  b=2 \r\n",
                           "no colon here\r\n"})
    EXPECT_FALSE(reader.feed(line)) << line;
  EXPECT_TRUE(reader.feed("\r\n"));
  EXPECT_FALSE(reader.feed("X-Trailer: t\r\n"));
  EXPECT_FALSE(reader.feed("\r\n"));
  EXPECT_TRUE(reader.done());
  EXPECT_EQ(reader.status(), 200);
  // Lookup ignores case, and repeated names join in arrival order with a comma and a blank. The
  // padded "  b=2 " is trimmed before joining.
  EXPECT_EQ(reader.headers().get("SET-COOKIE"), "a=1, b=2");
  EXPECT_EQ(reader.headers().get("X-Early"), std::nullopt);
  EXPECT_EQ(reader.headers().get("X-Trailer"), std::nullopt);
}

// A field that could not be written out again as one line does not come in either.
TEST(HttpHeadReaderTest, MalformedFieldsAreDropped) {
  HttpHeadReader reader;
  reader.feed("HTTP/1.1 200 OK\r\n");
  // Explicit views are needed for the field with an embedded NUL, since a plain C string would end
  // there and hide the byte under test.
  for (std::string_view line : {std::string_view("ed\rX: 1\r\n"), std::string_view(": v\r\n"),
                                std::string_view("Two words: v\r\n"),
                                std::string_view("Bad-Value: a\rInjected: 1\r\n"),
                                std::string_view("Nul: a\0b\r\n", 11),
                                std::string_view("Good:  kept\t\r\n")})
    reader.feed(line);
  ASSERT_EQ(reader.headers().fields().size(), 1u);
  EXPECT_EQ(reader.headers().fields()[0].name, "Good");
  EXPECT_EQ(reader.headers().fields()[0].value, "kept");
}

TEST(HttpHeadReaderTest, FieldsBeyondTheBoundAreDropped) {
  HttpHeadReader reader;
  reader.feed("HTTP/1.1 200 OK\r\n");
  // Names run from F0 upwards, so the first kMaxFields stay and the field numbered kMaxFields is
  // the first one refused.
  for (size_t i = 0; i < HttpHeadReader::kMaxFields + 50; ++i)
    reader.feed("F" + std::to_string(i) + ": v\r\n");
  EXPECT_EQ(reader.headers().fields().size(), HttpHeadReader::kMaxFields);
  EXPECT_TRUE(reader.headers().get("F0"));
  EXPECT_FALSE(reader.headers().get("F" + std::to_string(HttpHeadReader::kMaxFields)));
}

}  // namespace
}  // namespace tw::rt
