/*
 * Exercises the text form of file sizes, the saved nickname and the scrambling of texts with a
 * stored key. Stores live in temporary folders, so tests share no state with each other or with
 * the user's own settings. The scrambler tests first scramble some text, which creates the key,
 * then read that key back from the credential store and work out the expected bytes by XOR.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/tw_common.h"
#include "rt/CredentialStore.h"
#include "rt/UserDefaults.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-common-XXXXXX").string();
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A size keeps its unit until it reaches 1,024 of it: 1,048,575 bytes are 1,023.999 KB and print
// as 1023.9KB, never as 1024.0KB. From 1,024 PB, which is 2^60 bytes, there is no text.
TEST(FormatFileSize, CutsToOneDecimalInBinaryUnits) {
  constexpr uint64_t K = 1024;
  struct Case {
    uint64_t bytes;
    std::optional<std::string> text;
  } cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1.0KB"},
      {1535, "1.4KB"},  // 1.499 is cut, not rounded
      {1048575, "1023.9KB"},
      {1048576, "1.0MB"},
      {K * K * K - 1, "1023.9MB"},
      {K * K * K, "1.0GB"},
      {5 * K * K * K + K * K * K / 2, "5.5GB"},
      {K * K * K * K, "1.0TB"},
      {K * K * K * K * K, "1.0PB"},
      {K * K * K * K * K * K - K * K * K * K, "1023.9PB"},
      {K * K * K * K * K * K, std::nullopt},
      {UINT64_MAX, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw_common::formatFileSizeToString(c.bytes), c.text) << c.bytes;
}

TEST(NickName, StoresAndSynchronizesAtOnce) {
  TempDir dir;
  auto file = dir.path() / "defaults.json";
  {
    rt::UserDefaults defaults(file);
    EXPECT_EQ(tw_common::getNickName(defaults), std::nullopt);
    EXPECT_EQ(tw_common::setNickName("", defaults), -1);
    EXPECT_EQ(tw_common::getNickName(defaults), std::nullopt);
    EXPECT_EQ(tw_common::setNickName("Kitchen laptop", defaults), 0);
    // A refused empty name must leave the saved one in place, which the next line confirms.
    EXPECT_EQ(tw_common::setNickName("", defaults), -1);
    EXPECT_EQ(tw_common::getNickName(defaults), "Kitchen laptop");
    // Already on disk while this store is still open.
    rt::UserDefaults reader(file);
    EXPECT_EQ(tw_common::getNickName(reader), "Kitchen laptop");
    // Fixes the key under which the name is saved; under another key, names already stored would
    // no longer be found.
    EXPECT_EQ(reader.stringForKey("userDevNickName"), "Kitchen laptop");
  }
}

class ScramblerTest : public ::testing::Test {
 protected:
  // Turns the stored hex digits back into bytes. It needs an earlier scrambler call in the test,
  // because the key is made on first use; without one the expectation fails and the result is
  // empty.
  std::vector<uint8_t> key() {
    auto hex = store_.stringForKey(tw_common::kScramblerKeyName);
    EXPECT_TRUE(hex.has_value());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; hex && i + 1 < hex->size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoi(hex->substr(i, 2), nullptr, 16)));
    return bytes;
  }

  // Must be declared before store_, whose initializer uses its path. Destruction runs in reverse,
  // so the folder goes after the store.
  TempDir dir_;
  rt::CredentialStore store_{dir_.path() / "credentials"};
};

TEST_F(ScramblerTest, KeyIsMadeOnceWithoutZeroBytes) {
  ASSERT_TRUE(tw_common::encryptCString("x", store_).has_value());
  auto first = key();
  ASSERT_EQ(first.size(), 24u);
  // XOR with a zero byte would leave the matching text byte readable.
  for (uint8_t b : first) EXPECT_NE(b, 0);
  ASSERT_TRUE(tw_common::decryptCString("00", store_).has_value());
  EXPECT_EQ(key(), first);
}

TEST_F(ScramblerTest, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::optional<std::string>> results(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the results need no lock, and they are read after
  // all joins. If two threads each made a key, the scrambled texts would differ.
  for (auto& r : results)
    threads.emplace_back([&] { r = tw_common::encryptCString("same password", store_); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r, results[0]);
  }
  EXPECT_EQ(tw_common::decryptCString(*results[0], store_), "same password");
}

TEST_F(ScramblerTest, RoundTripsAcrossTheKeyLength) {
  // The key has 24 bytes, so 23, 24 and 25 lie around the point where it starts over, and 49 is
  // two full turns plus one byte.
  for (size_t len : {1, 23, 24, 25, 49, 200}) {
    std::string text;
    // The characters run from '!' to 'z', so no NUL cuts the text short.
    for (size_t i = 0; i < len; ++i) text += static_cast<char>('!' + i % 90);
    auto scrambled = tw_common::encryptCString(text, store_);
    ASSERT_TRUE(scrambled.has_value());
    EXPECT_EQ(scrambled->size(), 2 * len);
    EXPECT_EQ(scrambled->find_first_not_of("0123456789ABCDEF"), std::string::npos) << *scrambled;
    EXPECT_NE(*scrambled, text);
    EXPECT_EQ(tw_common::decryptCString(*scrambled, store_), text);
  }
}

TEST_F(ScramblerTest, ValuesOutliveTheStoreObject) {
  auto scrambled = tw_common::encryptCString("s3cret pass", store_);
  ASSERT_TRUE(scrambled.has_value());
  // A second store on the same folder has to find the key on disk. A store in another folder makes
  // its own, so the same text scrambles differently there.
  rt::CredentialStore reopened(dir_.path() / "credentials");
  EXPECT_EQ(tw_common::decryptCString(*scrambled, reopened), "s3cret pass");

  TempDir other;
  rt::CredentialStore elsewhere(other.path() / "credentials");
  EXPECT_NE(tw_common::encryptCString("s3cret pass", elsewhere), scrambled);
}

TEST_F(ScramblerTest, ScramblesBytewiseWithTheStoredKey) {
  ASSERT_TRUE(tw_common::encryptCString("x", store_).has_value());
  auto k = key();
  char expected[3];
  // 'A' is 0x41, so a first key byte of 0x10 would give "51".
  std::snprintf(expected, sizeof expected, "%02X", 'A' ^ k[0]);
  // The text is read up to its NUL.
  EXPECT_EQ(tw_common::encryptCString(std::string_view("A\0B", 3), store_), expected);
}

TEST_F(ScramblerTest, UnscramblingSkipsNonDigitsAndPadsALoneDigit) {
  ASSERT_TRUE(tw_common::encryptCString("x", store_).has_value());
  auto k = key();
  // In "4g1" the g is dropped and 4 pairs with 1 to make 0x41. In "ABC" the lone C becomes the
  // high half of a byte, 0xC0. Small letters count as digits too.
  struct Case {
    const char* in;
    std::vector<uint8_t> before;  // bytes before the key is applied
  } cases[] = {
      {"4g1", {0x41}},
      {"ABC", {0xAB, 0xC0}},
      {"ab-cd", {0xAB, 0xCD}},
  };
  for (const auto& c : cases) {
    std::string want;
    for (size_t i = 0; i < c.before.size(); ++i) want += static_cast<char>(c.before[i] ^ k[i]);
    EXPECT_EQ(tw_common::decryptCString(c.in, store_), want) << c.in;
  }
  // A byte equal to its key byte unscrambles to NUL and is kept.
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", k[0]);
  // The expected string has length one, which tells a kept NUL from an empty result.
  EXPECT_EQ(tw_common::decryptCString(hex, store_), std::string(1, '\0'));
}

TEST_F(ScramblerTest, EmptyOrDigitlessTextGivesNothing) {
  EXPECT_EQ(tw_common::encryptCString("", store_), std::nullopt);
  // Reading stops at the leading NUL, so this counts as empty although the view holds four
  // characters.
  EXPECT_EQ(tw_common::encryptCString(std::string_view("\0abc", 4), store_), std::nullopt);
  EXPECT_EQ(tw_common::decryptCString("", store_), std::nullopt);
  EXPECT_EQ(tw_common::decryptCString("zz", store_), std::nullopt);
}

}  // namespace
}  // namespace tw
