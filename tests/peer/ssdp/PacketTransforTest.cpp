/*
 * Pins down the text of the discovery datagrams in both directions. The write tests build packets
 * from a sample record and compare them byte for byte, or by length when the fields are full. The
 * parse tests run written and hand-made texts through demuxPacket and compare the extracted
 * fields, so writer and parser are also checked against each other. The rest covers refused input,
 * which must leave the result empty, and the key search beneath the parser.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "peer/ssdp/PacketTransfor.h"

namespace tw {
namespace {

_COOKIE sampleCookie() {
  // Zeroed first, so a field that is not set below reads as empty.
  _COOKIE c{};
  setCookieField(c.server_type, "tarn_wick");
  setCookieField(c.tw_ip, "192.168.1.5");
  setCookieField(c.tw_port, "2146");
  setCookieField(c.tw_auth, "1");
  setCookieField(c.peer_id, "a1b2c3d4e5f6");
  // The name travels as base64 of its UTF-8 bytes; the parse cases expect it decoded again.
  setCookieField(c.device_name, "5byg5LiJ");  // 张三
  setCookieField(c.os_version, "6.1.0");
  setCookieField(c.sw_version, "0.1.0");
  return c;
}

PacketTransfor writer() {
  PacketTransfor p;
  _COOKIE c = sampleCookie();
  setCookieField(c.product_id, "99");  // never copied: writers always say 25
  // The record is a local that ends with this function, so the returned object is usable only
  // because setCook copies the fields instead of keeping the pointer.
  EXPECT_EQ(p.setCook(&c), 0);
  return p;
}

// The missing space before product_id is part of the format and must stay, as the comparison is
// exact.
const char kDesc[] =
    "SERVER-DESC: server_type=tarn_wick; ip=192.168.1.5; tw_port=2146; tw_auth=1; "
    "peer_id=a1b2c3d4e5f6; device_name=5byg5LiJ; os_version=6.1.0; "
    "sw_version=0.1.0;product_id=25;\r\n";
const char kLocation[] = "LOCATION: http://192.168.1.5:2146/qv_server_info\r\n";

TEST(PacketTransforWrite, AliveIsByteExact) {
  char buf[PacketTransfor::kBufferSize] = {};
  ASSERT_EQ(writer().muxPacket(buf, PacketTransfor::kAlive), 0);
  const std::string expected = std::string("NOTIFY * HTTP/1.1\r\n") +
                               "HOST: 239.255.255.250:2012\r\n" + "CACHE-CONTROL: max-age=900\r\n" +
                               kLocation + "NTS: alive\r\nST: qvwx_share:1\r\n" + kDesc + "\r\n";
  EXPECT_EQ(std::string(buf), expected);
}

TEST(PacketTransforWrite, OtherKindsAreByteExact) {
  const PacketTransfor p = writer();
  EXPECT_EQ(*p.packet(PacketTransfor::kByebye),
            std::string("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\n") + kLocation +
                "NTS: byebye\r\nST: qvwx_share:1\r\n" + kDesc + "\r\n");
  EXPECT_EQ(*p.packet(PacketTransfor::kSearch),
            std::string("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\n"
                        "NTS: discover\r\nMX: 6\r\nST: qvwx_share:1\r\n") +
                kLocation + "\r\n");
  // The answer differs from the notifications in more than its first line: max-age is 180 instead
  // of 900, ST follows SERVER-DESC, and it ends with two empty lines.
  EXPECT_EQ(*p.packet(PacketTransfor::kAnswer),
            std::string("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=180\r\n") + kLocation + kDesc +
                "ST: qvwx_share:1\r\n\r\n\r\n");
}

TEST(PacketTransforWrite, RefusesUnknownTypeAndMissingBuffer) {
  char buf[PacketTransfor::kBufferSize] = {};
  const PacketTransfor p = writer();
  EXPECT_EQ(p.muxPacket(buf, 0), 1);
  EXPECT_EQ(p.muxPacket(buf, 5), 1);
  // A refused type must leave the caller's buffer unwritten.
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(p.muxPacket(nullptr, 1), 1);
  EXPECT_EQ(p.muxSSDPOnlinePacket(nullptr), 1);
  EXPECT_EQ(PacketTransfor().setCook(nullptr), 1);
}

TEST(PacketTransforWrite, FullWidthFieldsGiveTheLongestDatagram) {
  _COOKIE c{};
  // Fills all but the last byte, which stays zero from the initialisation and ends the string.
  auto fill = [](auto& field) { std::memset(field, 'x', sizeof(field) - 1); };
  fill(c.server_type), fill(c.tw_ip), fill(c.tw_port), fill(c.tw_auth), fill(c.peer_id);
  fill(c.device_name), fill(c.os_version), fill(c.sw_version);
  PacketTransfor p;
  p.setCook(&c);
  EXPECT_EQ(p.packet(PacketTransfor::kAlive)->size(), 431u);
  // Against alive, byebye lacks the 28-byte CACHE-CONTROL line and its NTS value is one byte
  // longer: 431 - 28 + 1 = 404.
  EXPECT_EQ(p.packet(PacketTransfor::kByebye)->size(), 404u);
  // A search has no SERVER-DESC, so only the address and port fields affect its length.
  EXPECT_EQ(p.packet(PacketTransfor::kSearch)->size(), 148u);
  EXPECT_EQ(p.packet(PacketTransfor::kAnswer)->size(), 391u);
}

// One datagram and the fields expected from it. The name becomes part of the test's name, so it
// must be unique and made of letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::string text;
  // 0 is a notification, 1 byebye, 2 search and 3 an answer.
  int32_t packetType;
  // 1 is alive, 2 byebye and 3 discover; 0 means no NTS line or an unknown value.
  int32_t ntsKind;
  const char* ip;
  const char* port;
  const char* peerId;
  const char* deviceName;
  const char* productId;
};

class PacketTransforParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PacketTransforParse, Fields) {
  const ParseCase& c = GetParam();
  _PACKET_INFO info{};
  ASSERT_EQ(PacketTransfor().demuxPacket(c.text.c_str(), &info), 0);
  EXPECT_EQ(info.packet_type, c.packetType);
  EXPECT_EQ(info.nts_kind, c.ntsKind);
  EXPECT_EQ(cookieField(info.location_ip), c.ip);
  EXPECT_EQ(cookieField(info.location_port), c.port);
  EXPECT_EQ(cookieField(info.peer_cookie.peer_id), c.peerId);
  EXPECT_EQ(cookieField(info.peer_cookie.device_name), c.deviceName);
  EXPECT_EQ(cookieField(info.peer_cookie.product_id), c.productId);
}

std::string withNts(const std::string& value) {
  std::string s = *writer().packet(PacketTransfor::kAlive);
  // The 10 is the length of "NTS: alive". The text must be present, since replace throws when find
  // returns npos.
  s.replace(s.find("NTS: alive"), 10, "NTS: " + value);
  return s;
}

// The packet type follows from NTS and not from the first line: a NOTIFY without NTS is type 3,
// and a text with no first line is still a byebye. NTS is matched by prefix, so "aliveX" counts as
// alive, while "update" keeps type 0 with kind 0. A missing LOCATION, or one without port and
// path, is no error: the call returns 0 and the address stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketTransforParse,
    testing::Values(
        ParseCase{"alive", *writer().packet(PacketTransfor::kAlive), 0, 1, "192.168.1.5", "2146",
                  "a1b2c3d4e5f6", "张三", "25"},
        ParseCase{"byebye", *writer().packet(PacketTransfor::kByebye), 1, 2, "192.168.1.5", "2146",
                  "a1b2c3d4e5f6", "张三", "25"},
        ParseCase{"search_without_desc", *writer().packet(PacketTransfor::kSearch), 2, 3,
                  "192.168.1.5", "2146", "", "", ""},
        ParseCase{"answer", *writer().packet(PacketTransfor::kAnswer), 3, 0, "192.168.1.5", "2146",
                  "a1b2c3d4e5f6", "张三", "25"},
        ParseCase{"aliveX_is_alive", withNts("aliveX"), 0, 1, "192.168.1.5", "2146", "a1b2c3d4e5f6",
                  "张三", "25"},
        ParseCase{"update_is_neither", withNts("update"), 0, 0, "192.168.1.5", "2146",
                  "a1b2c3d4e5f6", "张三", "25"},
        ParseCase{"pairs_in_another_order",
                  "NOTIFY * HTTP/1.1\r\nNTS: alive\r\nSERVER-DESC: product_id=25; "
                  "device_name=5byg5LiJ; sw_version=0.1.0; peer_id=a1b2c3d4e5f6; tw_auth=1; "
                  "os_version=6.1.0; tw_port=2146; ip=192.168.1.5; server_type=tarn_wick;\r\n"
                  "LOCATION: http://192.168.1.5:2146/qv_server_info\r\n\r\n",
                  0, 1, "192.168.1.5", "2146", "a1b2c3d4e5f6", "张三", "25"},
        ParseCase{"no_location", "NOTIFY * HTTP/1.1\r\nNTS: alive\r\n\r\n", 0, 1, "", "", "", "",
                  ""},
        ParseCase{"location_not_at_line_start",
                  "NOTIFY * HTTP/1.1\r\nX-LOCATION: http://1.2.3.4:5/\r\n\r\n", 3, 0, "", "", "",
                  "", ""},
        ParseCase{"location_without_port_or_path", "NTS: byebye\r\nLOCATION: http://1.2.3.4\r\n", 1,
                  2, "", "", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacketTransforParseRefusal, ValueLongerThanItsFieldRefusesTheDatagram) {
  const std::string longId = std::string(20, 'a');  // peer_id holds 19
  // In order: an id of 20 characters, an address of 18, a port of 9 digits, and a value whose end
  // is never marked.
  const std::string cases[] = {
      "NTS: alive\r\nLOCATION: http://1.2.3.4:2146/\r\nSERVER-DESC: peer_id=" + longId + ";\r\n",
      "NTS: alive\r\nLOCATION: http://1234567890.1234567:2146/\r\n",
      "NTS: alive\r\nLOCATION: http://1.2.3.4:214600000/\r\n",
      "NTS: alive\r\nLOCATION: http://1.2.3.4:2146/\r\nSERVER-DESC: peer_id=abc\r\n",  // no ";"
  };
  for (const std::string& text : cases) {
    _PACKET_INFO info{};
    EXPECT_EQ(PacketTransfor().demuxPacket(text.c_str(), &info), PacketTransfor::kValueTooLong)
        << text;
    EXPECT_EQ(info.packet_type, 0);
    // The first text has a valid LOCATION, yet the address stays empty too: a refusal leaves no
    // partly filled record. The packet type 0 also stands for a notification, so callers must
    // check the return value.
    EXPECT_EQ(info.location_ip[0], '\0');
    EXPECT_EQ(info.peer_cookie.peer_id[0], '\0');
  }
}

TEST(PacketTransforParseRefusal, ValueOfExactlyItsWidthLessOneIsKept) {
  // 19 characters plus the terminator fill the field exactly.
  const std::string id(19, 'b');
  const std::string text =
      "NTS: alive\r\nLOCATION: http://255.255.255.255:65535/\r\nSERVER-DESC: peer_id=" + id +
      ";\r\n";
  _PACKET_INFO info{};
  ASSERT_EQ(PacketTransfor().demuxPacket(text.c_str(), &info), 0);
  EXPECT_EQ(cookieField(info.peer_cookie.peer_id), id);
  EXPECT_EQ(cookieField(info.location_ip), "255.255.255.255");
}

TEST(PacketTransforParseRefusal, NoRecordToFill) {
  EXPECT_EQ(PacketTransfor().demuxPacket("NTS: alive\r\n", nullptr), PacketTransfor::kNoRecord);
}

TEST(PacketTransforKeys, LineStartAndOffsetSearch) {
  const char* text = "AB: 1\r\nNTS: x\r\nXNTS: y";
  EXPECT_EQ(PacketTransfor::getValueByKey(text, "AB: "), 4);
  EXPECT_EQ(PacketTransfor::getValueByKey(text, "NTS: "), 12);
  EXPECT_EQ(PacketTransfor::getValueByKey(text, "XNTS: "), 21);
  // "TS: " does occur at offset 8, but not at the start of a line, so it does not match.
  EXPECT_EQ(PacketTransfor::getValueByKey(text, "TS: "), -1);
  EXPECT_EQ(PacketTransfor::getValueByKey(text, ""), -1);
  EXPECT_EQ(PacketTransfor::getValueByKey(nullptr, "A"), -1);
  EXPECT_EQ(PacketTransfor::getNextOffsetByKey(text, "NTS", 0), 7);
  // This search has no line-start rule: from 8 it passes the key at 7 and finds the one inside
  // "XNTS" at 16.
  EXPECT_EQ(PacketTransfor::getNextOffsetByKey(text, "NTS", 8), 16);
  EXPECT_EQ(PacketTransfor::getNextOffsetByKey(text, "NTS", 100), -1);
}

}  // namespace
}  // namespace tw
