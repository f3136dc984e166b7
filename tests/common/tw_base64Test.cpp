#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/tw_base64.h"

namespace tw {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Encode, GivesPaddedTexts) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {{"", ""},
               {"a", "YQ=="},
               {"ab", "YWI="},
               {"abc", "YWJj"},
               {"ab?", "YWI/"},
               {"\xFB\xEF\xBE", "++++"},
               {"abcd", "YWJjZA=="},
               {"hello world", "aGVsbG8gd29ybGQ="}};
  for (const auto& c : cases) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(tw_base64_encode(reinterpret_cast<const uint8_t*>(c.in.data()),
                               static_cast<int32_t>(c.in.size()), out, sizeof out),
              0)
        << c.in;
    EXPECT_STREQ(out, c.out.c_str()) << c.in;
    EXPECT_EQ(tw_base64_encode(std::string_view(c.in)), c.out);
  }
}

TEST(Base64Encode, RefusesNullsAndTooSmallBuffers) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  char out[8];
  EXPECT_EQ(tw_base64_encode(nullptr, 3, out, sizeof out), -1);
  EXPECT_EQ(tw_base64_encode(abc, 3, nullptr, 8), -1);

  // Exactly the four characters and the NUL fit; one less does not and leaves an empty text.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(tw_base64_encode(abc, 3, out, 5), 0);
  EXPECT_STREQ(out, "YWJj");
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(tw_base64_encode(abc, 3, out, 4), -1);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');

  // A count of zero or less is the empty text.
  EXPECT_EQ(tw_base64_encode(abc, -5, out, 1), 0);
  EXPECT_STREQ(out, "");
}

TEST(Base64Decode, DecodesAndReportsBytesPlusOne) {
  struct Case {
    const char* in;
    std::vector<uint8_t> out;
  } cases[] = {
      {"YWJj", bytesOf("abc")},
      {"YQ==", bytesOf("a")},
      {"YWI", bytesOf("ab")},  // padding is supplied
      {"YWI=", bytesOf("ab")},
      {"", {}},
      // A last "/" is the digit 63, so names whose Base64 ends in it come back whole.
      {"AAA/", {0x00, 0x00, 0x3F}},
      {"YWI/", bytesOf("ab?")},
      {"////", {0xFF, 0xFF, 0xFF}},
      // Characters outside the alphabet count as 0.
      {"Y@==", {0x60}},
      {"YQ==YWJj", bytesOf("aabc")},
  };
  for (const auto& c : cases) {
    uint8_t out[16];
    std::memset(out, 0xEE, sizeof out);
    int32_t len = -7;
    ASSERT_EQ(tw_base64_decode(c.in, out, sizeof out, &len), 0) << c.in;
    EXPECT_EQ(len, static_cast<int32_t>(c.out.size() + 1)) << c.in;
    EXPECT_EQ(std::vector<uint8_t>(out, out + c.out.size()), c.out) << c.in;
    EXPECT_EQ(out[c.out.size()], 0xEE) << "no terminator is written: " << c.in;
    EXPECT_EQ(tw_base64_decode(std::string_view(c.in)), c.out) << c.in;
  }
}

TEST(Base64Decode, RefusesNullsAndTextsOf1024CharactersOrMore) {
  uint8_t out[1024];
  int32_t len = -7;
  EXPECT_EQ(tw_base64_decode(nullptr, out, sizeof out, &len), -1);
  EXPECT_EQ(tw_base64_decode("YWJj", nullptr, 0, &len), -1);
  EXPECT_EQ(len, -7);

  std::string limit(1024, 'A');
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(tw_base64_decode(limit.c_str(), out, sizeof out, &len), -1);
  EXPECT_EQ(len, -7);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_FALSE(tw_base64_decode(limit).has_value());

  std::string below(1023, 'A');
  ASSERT_EQ(tw_base64_decode(below.c_str(), out, sizeof out, nullptr), 0);
  ASSERT_EQ(tw_base64_decode(below.c_str(), out, sizeof out, &len), 0);
  EXPECT_EQ(len, 767 + 1);  // 1023 characters pad to 256 groups, the last one of two bytes
}

TEST(Base64Decode, NeverWritesPastTheCapacity) {
  // A datagram may carry 1023 characters towards a 60-byte field; the heap block is exactly that
  // wide so that a sanitizer build sees any overrun.
  std::string text(1023, 'Q');
  auto field = std::make_unique<uint8_t[]>(60);
  int32_t len = 0;
  ASSERT_EQ(tw_base64_decode(text.c_str(), field.get(), 60, &len), 0);
  EXPECT_EQ(len, 61);

  uint8_t buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(tw_base64_decode("YWJjZGVm", buf, 4, &len), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd");
  EXPECT_EQ(buf[4], 0xEE);

  ASSERT_EQ(tw_base64_decode("YWJj", buf, 0, &len), 0);
  EXPECT_EQ(len, 1);
}

TEST(Base64, RoundTripsEveryLength) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 200; ++n) {
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    auto text = tw_base64_encode(std::span<const uint8_t>(bytes));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), (n + 2) / 3 * 4);
    EXPECT_EQ(tw_base64_decode(*text), bytes) << n;
  }
}

TEST(Base64Decode, StringFormStopsAtNul) {
  using namespace std::string_literals;
  EXPECT_EQ(tw_base64_decode("YWJj\0YWJj"s), bytesOf("abc"));
}

}  // namespace
}  // namespace tw
