/*
 * Checks how a peer's descriptor travels as a cookie header and which incoming values it accepts.
 * A header is read along two paths, through a field table or straight into a peer, and the tests
 * pin down where the two agree and where they differ. The writer is tested by feeding its output
 * back into the table reader. Further tests cover the base64 codec and the value checks by
 * themselves, then follow an icon from its field to a file under a temporary directory, where the
 * form of the peer id decides whether anything is written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "peer/http/TpURLLoader.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpPeerInfo.h"
#include "peer/store/TpFileManager.h"

namespace tw {
namespace {

// Both readers must agree on every field they share.
std::shared_ptr<TpPeer> viaTable(const std::string& header) {
  // An empty or absent header gives no table, and so a null peer. A header that merely lacks
  // peer_id still gives a peer here, unlike in viaHeader.
  auto table = HTTPTools::cookieWithString(header);
  return table ? TpPeer::initWithFields(*table) : nullptr;
}
std::shared_ptr<TpPeer> viaHeader(const std::string& header) {
  return TpPeerInfo::createPeerFromCookies(header);
}

TEST(CookieReaders, SampleHeaderReadsTheSameThroughEitherReader) {
  const std::string header = "peer_id=a1b2c3d4e5f6; device_name=5byg5LiJ; product_id=25";
  // Both functions need the same signature, or the type of this braced list cannot be deduced.
  for (auto read : {viaTable, viaHeader}) {
    auto peer = read(header);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->mPeerId, "a1b2c3d4e5f6");
    EXPECT_EQ(peer->mDeviceName, "张三");
    EXPECT_EQ(peer->mProductId, 25);
    EXPECT_EQ(peer->mAuth, "0");
  }
}

TEST(CookieReaders, PieceSplitting) {
  // Pieces end at ";" and lose the white space around them, line breaks included. The first "="
  // ends the name, and a piece without one is skipped.
  auto table = HTTPTools::cookieWithString(
      " device_name=QQ== ;\r\n novalue; peer_id=x; peer_id=y;Peer_Id=z;empty=");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at("device_name"), "QQ==");  // the value keeps its "="
  EXPECT_EQ(table->at("peer_id"), "y");         // a later piece wins
  EXPECT_EQ(table->at("Peer_Id"), "z");         // names are exact
  EXPECT_EQ(table->at("empty"), "");
  EXPECT_EQ(table->count("novalue"), 0u);
  EXPECT_EQ(TpPeer::initWithFields(*table)->mDeviceName, "A");
  EXPECT_FALSE(HTTPTools::cookieWithString(std::string()));
  EXPECT_FALSE(HTTPTools::cookieWithString(std::nullopt));
}

// The table reader derives the type from the address: Wi-Fi with an ip, Bluetooth without. The
// header reader leaves it unset, and returns no peer at all when peer_id is missing.
TEST(CookieReaders, DeviceTypeAndMissingPeerId) {
  EXPECT_EQ(viaTable("peer_id=a; ip=10.0.0.1")->getDeviceType(), TpDevice::TpDeviceTypeWifi);
  EXPECT_EQ(viaTable("peer_id=a")->getDeviceType(), TpDevice::TpDeviceTypeBluetooth);
  EXPECT_EQ(viaHeader("peer_id=a; ip=10.0.0.1")->getDeviceType(), TpDevice::TpDeviceTypeUnset);
  EXPECT_FALSE(viaHeader("ip=10.0.0.1; device_name=QQ=="));
  EXPECT_FALSE(TpPeerInfo::createPeerFromCookies(std::nullopt));
  auto nameless = viaTable("ip=10.0.0.1");
  ASSERT_TRUE(nameless);
  EXPECT_FALSE(nameless->mPeerId);
}

// Values from a peer are bounded by the descriptor's fields: a value that does not fit is
// dropped, never cut into another value.
TEST(CookieReaders, OverlongAndMalformedValuesAreDropped) {
  // Each value breaks one rule: 256 is above an octet's range, 21x6 is not a number, and
  // 1234567890 would fit a 32-bit int but is still dropped. The sixty Q's decode to 45 bytes of
  // valid UTF-8, so it is not the encoding that costs the name.
  const std::string header =
      "peer_id=" + std::string(20, 'a') + "; ip=10.0.0.256; tw_port=21x6; tw_auth=1234; " +
      "os_version=" + std::string(20, 'o') + "; sw_version=0123456789; product_id=1234567890; " +
      "device_name=" + std::string(60, 'Q');
  auto peer = viaTable(header);
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->mPeerId);
  EXPECT_FALSE(peer->mIp);
  EXPECT_FALSE(peer->mPort);
  EXPECT_EQ(peer->mAuth, "0");
  EXPECT_FALSE(peer->mOsVersion);
  EXPECT_FALSE(peer->mUiVersion);
  EXPECT_EQ(peer->mProductId, 0);
  EXPECT_FALSE(peer->mDeviceName);
  EXPECT_FALSE(viaHeader(header));  // its peer id was dropped

  // Largest values that still fit: 19 characters of peer id pass where the 20 above were dropped.
  auto fits = viaTable("peer_id=" + std::string(19, 'a') + "; ip=255.255.255.255; tw_port=65535");
  EXPECT_EQ(fits->mPeerId, std::string(19, 'a'));
  EXPECT_EQ(fits->mIp, "255.255.255.255");
  EXPECT_EQ(fits->mPort, "65535");
}

// Only the name is lost; the peer itself is still returned.
TEST(CookieReaders, NameThatIsNotUtf8GivesNoName) {
  // "/w==" decodes to the single byte 0xFF.
  EXPECT_FALSE(viaTable("peer_id=a; device_name=/w==")->mDeviceName);
}

TEST(CookieWriter, HeaderOfACard) {
  auto card = TpPeer::init();
  card->mPeerId = "a1b2c3d4e5f6";
  card->mDeviceName = "张三";
  card->mIp = "192.168.1.5";
  card->mPort = "2146";
  card->mOsVersion = "6.1.0";
  card->mUiVersion = "0.1.0";
  // The header below still says 25, so the writer does not take product_id from this field.
  card->mProductId = 0;
  EXPECT_EQ(HTTPTools::cookieHeader(*card),
            "server_type=tarn_wick; ip=192.168.1.5; tw_port=2146; tw_auth=1; "
            "peer_id=a1b2c3d4e5f6; device_name=5byg5LiJ; os_version=6.1.0; sw_version=0.1.0; "
            "product_id=25");
  TpURLLoader loader;
  HTTPTools::setCookiesToLoader(loader, *card);
  EXPECT_EQ(TpURLLoader::cookieHeader(loader.cookies()), HTTPTools::cookieHeader(*card));
  auto back = viaTable(HTTPTools::cookieHeader(*card));
  EXPECT_EQ(back->mDeviceName, "张三");
  EXPECT_EQ(back->mAuth, "1");
  EXPECT_EQ(back->mProductId, 25);
}

// White space is skipped, and "=" ends the data, so the second YWJj is ignored. A last group short
// of four characters adds nothing: "QQ" gives no bytes where "QQ==" gives "A".
TEST(CookieBase64, DecoderRules) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"", ""},        {"QQ==", "A"},       {"QQ", ""},           {"YWI=", "ab"},
      {"YWJj", "abc"}, {"YW\r\nJj", "abc"}, {"YWJj=YWJj", "abc"}, {"Y W I =", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTTPTools::base64DataFromString(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(HTTPTools::base64StringFromData(std::string_view("")), "");
  EXPECT_EQ(HTTPTools::base64StringFromData(std::string_view("A")), "QQ==");
  EXPECT_EQ(HTTPTools::base64StringFromData(std::string_view("ab")), "YWI=");
  EXPECT_EQ(HTTPTools::base64StringFromData(std::string_view("张三")), "5byg5LiJ");
}

TEST(PeerValues, AddressPortAndPeerIdForms) {
  for (const char* ok : {"0.0.0.0", "10.1.2.3", "255.255.255.255"}) {
    EXPECT_TRUE(TpPeer::isDottedIPv4(ok)) << ok;
  }
  // The whole text must match: a trailing space, a leading zero or a path after the address is
  // enough to refuse it.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "a.b.c.d",
                          "1..2.3", "evil.example/x#", "1.2.3.4/"}) {
    EXPECT_FALSE(TpPeer::isDottedIPv4(bad)) << bad;
  }
  EXPECT_TRUE(TpPeer::isDecimalPort("2146"));
  EXPECT_TRUE(TpPeer::isDecimalPort("65535"));
  for (const char* bad : {"", "0", "65536", "-1", "21 46", "123456"}) {
    EXPECT_FALSE(TpPeer::isDecimalPort(bad)) << bad;
  }
  // Two forms pass: twelve hex digits in either case, or a dotted IPv4 address.
  EXPECT_TRUE(TpPeer::isSystemPeerId("a1b2c3d4e5f6"));
  EXPECT_TRUE(TpPeer::isSystemPeerId("A1B2C3D4E5F6"));
  EXPECT_TRUE(TpPeer::isSystemPeerId("10.0.0.7"));
  for (const char* bad :
       {"", "a1b2c3d4e5f", "a1b2c3d4e5f6a", "g1b2c3d4e5f6", "../Spider.db", "peer"}) {
    EXPECT_FALSE(TpPeer::isSystemPeerId(bad)) << bad;
  }
}

TEST(PeerValues, IntegerOfLeadingDigits) {
  EXPECT_EQ(TpPeer::integerOf("25"), 25);
  EXPECT_EQ(TpPeer::integerOf("  -7x"), -7);
  EXPECT_EQ(TpPeer::integerOf("+3"), 3);
  EXPECT_EQ(TpPeer::integerOf("x25"), 0);
  EXPECT_EQ(TpPeer::integerOf(""), 0);
  // Too large for 32 bits, which gives 0 and not the nearest limit.
  EXPECT_EQ(TpPeer::integerOf("99999999999"), 0);
}

class HostinfoIcon : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-icon-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id and test name keep parallel runs apart; a directory left by an earlier run
    // with the same id would spoil the file count.
    std::filesystem::remove_all(dir_);
    files_ = std::make_unique<TpFileManager>(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::shared_ptr<TpPeer> read(const std::string& peerId, size_t iconBytes) {
    TpFieldTable fields{{"peer_id", peerId}, {"ip", "10.0.0.2"}};
    fields["icon"] = HTTPTools::base64StringFromData(std::string(iconBytes, '\x7f'));
    return TpPeer::initWithFields(fields, files_.get());
  }

  std::filesystem::path dir_;
  std::unique_ptr<TpFileManager> files_;
};

// The limit applies to the decoded bytes: 64 and 65 bytes both encode to 88 base64 characters, so
// the text length could not tell them apart.
TEST_F(HostinfoIcon, OnlyIconsLongerThan64BytesAreSaved) {
  auto small = read("a1b2c3d4e5f6", 64);
  EXPECT_FALSE(small->getIconPath());
  EXPECT_FALSE(files_->isAvatarExist("a1b2c3d4e5f6"));

  auto big = read("a1b2c3d4e5f6", 65);
  ASSERT_TRUE(big->getIconPath());
  EXPECT_EQ(*big->getIconPath(), *files_->getAvatarPath("a1b2c3d4e5f6"));
  EXPECT_EQ(TpFileManager::getFileSize(*big->getIconPath()), 65u);
}

// The icon has 100 bytes, well over the size limit, so only the id can be the reason that no file
// is saved.
TEST_F(HostinfoIcon, PeerIdsNotOfTheSystemsFormNeverReachThePath) {
  for (const char* id : {"../Spider.db", "../../x", "a/b", "peer", "spiderman", ".."}) {
    auto peer = read(id, 100);
    EXPECT_EQ(peer->mPeerId, id);  // still the key
    EXPECT_FALSE(peer->getIconPath()) << id;
  }
  size_t files = 0;
  // Iterating over a missing directory throws, and it may be missing when nothing was saved.
  if (std::filesystem::exists(dir_)) {
    for (auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
      files += e.is_regular_file();
    }
  }
  EXPECT_EQ(files, 0u);
}

TEST(TpTokenTest, TokensForOnePeerDiffer) {
  const TpToken a = TpToken::initWithPeerId("a1b2c3d4e5f6");
  const TpToken b = TpToken::initWithPeerId("a1b2c3d4e5f6");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(a.mTransId.rfind("a1b2c3d4e5f6", 0), 0u);
  EXPECT_NE(a.mTransId, b.mTransId);
}

}  // namespace
}  // namespace tw
