/*
 * Holds the small helpers to fixed results: MD5, percent encoding and decoding, escaping, AES with
 * unusable input, and the peer id made from a network interface's address. The peer id tests
 * choose the interface through an environment variable that takes effect on the next call, and
 * clear it before they look at the default choice. What interfaces exist depends on the machine,
 * so those tests work from the system's own list and accept that there may be no id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "cloud/util/DeviceInfo.h"
#include "cloud/util/Util.h"
#include "rt/NetInterfaces.h"

namespace tw {
namespace {

TEST(UtilMd5, KnownDigests) {
  EXPECT_EQ(Util::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Util::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Util::md5("\xe4\xb8\xad"), "aed1dfbc31703955e64806b799b67645");  // UTF-8 bytes
}

// Encoding works on bytes, not characters, so a three-byte UTF-8 character becomes three escapes.
// Byte 0xFF has to come out as %FF, which a sign-extended char would spoil.
TEST(UtilUrlEncoding, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"azAZ09-_.~", "azAZ09-_.~"},
      {"a b", "a%20b"},
      {"&=/?+%", "%26%3D%2F%3F%2B%25"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
      {"\x01\x7f\xff", "%01%7F%FF"},
  };
  for (auto& c : cases) EXPECT_EQ(Util::stringByURLEncoding(c.in), c.out) << c.in;
}

// A broken escape and broken UTF-8 are treated differently: "%zz%4" is kept as typed, while bytes
// that decode to invalid UTF-8 make the whole result nullopt.
TEST(UtilPercentDecoding, DecodesEscapesAndRefusesBrokenUtf8) {
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%E4%B8%AD%20x"), "\xe4\xb8\xad x");
  EXPECT_EQ(Util::decodeFromPercentEscapeString("100%"), "100%");
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%zz%4"), "%zz%4");
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%e4%b8%ad"), "\xe4\xb8\xad");
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%E4%B8"), std::nullopt);     // cut sequence
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%C0%AF"), std::nullopt);     // overlong "/"
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%ED%A0%80"), std::nullopt);  // surrogate
  EXPECT_EQ(Util::decodeFromPercentEscapeString("%FF"), std::nullopt);
}

// The ampersand has to be dealt with first or in the same pass as the others, or else the
// ampersands of their replacements would be escaped again. Text that is already escaped is not
// recognised, so escaping must happen once.
TEST(UtilEscape, EachSpecialCharacterOnce) {
  EXPECT_EQ(Util::stringByEscape("a<b&c"), "a&lt;b&amp;c");
  EXPECT_EQ(Util::stringByEscape("&amp;"), "&amp;amp;");
  EXPECT_EQ(Util::stringByEscape("\"'>"), "&quot;&apos;&gt;");
  EXPECT_EQ(Util::stringByEscape("/plain/path.txt"), "/plain/path.txt");
}

TEST(UtilAes, EmptyKeyGivesNothingAndEmptyDataStaysEmpty) {
  const std::vector<uint8_t> data{1, 2, 3};
  EXPECT_EQ(Util::dataByAes(data, ""), std::nullopt);
  EXPECT_EQ(Util::dataByunAes(data, ""), std::nullopt);
  // Empty data enciphers to an empty vector, without even a block of padding; that is a result,
  // unlike the nullopt of an empty key.
  EXPECT_EQ(Util::dataByAes({}, "k"), std::vector<uint8_t>{});
  EXPECT_EQ(Util::dataByunAes(data, "k"), std::nullopt) << "not a multiple of 16";
}

TEST(UtilAes, WrongKeyDoesNotDecipher) {
  // 40 bytes are not a multiple of 16, so the round trip also shows that the padding is taken off
  // again.
  const std::vector<uint8_t> data(40, 'x');
  auto enc = Util::dataByAes(data, "right");
  ASSERT_TRUE(enc);
  EXPECT_EQ(Util::dataByunAes(*enc, "right"), data);
  // A wrong key almost always breaks the padding; on the rare accident the bytes still differ.
  auto wrong = Util::dataByunAes(*enc, "wrong");
  EXPECT_TRUE(!wrong || *wrong != data);
}

// One setting names the interface for the cloud side and the peer engine alike.
TEST(DeviceInfoPeerId, InterfaceComesFromThePeerSetting) {
  setenv("TARNWICK_PEER_INTERFACE", "lo", 1);  // all-zero address: no id
  EXPECT_FALSE(DeviceInfo::getMacAddr());
  setenv("TARNWICK_PEER_INTERFACE", "no-such-if0", 1);
  EXPECT_FALSE(DeviceInfo::getMacAddr());
  for (const auto& link : rt::NetInterfaces::systemLinks()) {
    // Interfaces without a hardware address cannot give an id and have nothing to compare.
    if (link.mac.empty()) continue;
    setenv("TARNWICK_PEER_INTERFACE", link.name.c_str(), 1);
    std::string upper = link.mac;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DeviceInfo::getMacAddr(), upper + "000V") << link.name;
  }
  unsetenv("TARNWICK_PEER_INTERFACE");
  // With the variable cleared the default choice applies. A machine may have no suitable
  // interface, so the test asks whether both sides agree that there is one.
  const auto chosen = rt::NetInterfaces::hardwareInterface(rt::NetInterfaces::systemLinks());
  EXPECT_EQ(DeviceInfo::getMacAddr().has_value(), chosen.has_value());
}

TEST(DeviceInfoPeerId, SixHexPairsAndTheSuffix) {
  // The first byte is 0x0a, which must keep its leading zero: six bytes always give twelve digits.
  EXPECT_EQ(DeviceInfo::formatPeerId({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}), "0A1B2C3D4E5F000V");
  const std::string id = Util::getPeerId();
  // An empty id is allowed on a machine without a usable interface. Otherwise it has 12 digits and
  // the 4-character suffix, 16 in all.
  if (!id.empty()) {
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_TRUE(std::all_of(id.begin(), id.begin() + 12, [](char c) {
      return std::isxdigit(c) && !std::islower(c);
    })) << id;
    EXPECT_EQ(id.substr(12), "000V");
  }
}

}  // namespace
}  // namespace tw
