/*
 * Checks how the client fills the record that announces this device. Each test sets up a
 * FakeDevicePlatform, lets fill run initCookieWithDeviceName on a client that sends nothing, and
 * compares the resulting cookie. The cases cover the choice of address and peer id among several
 * interfaces, the nickname with its fallback to the host name, and the shortening of texts that
 * would not fit their fields.
 */
#include <gtest/gtest.h>

#include "peer/model/HTTPTools.h"
#include "peer/ssdp/FakeDevicePlatform.h"
#include "peer/ssdp/QvSsdpClient.h"

namespace tw {
namespace {

using testing_support::FakeDevicePlatform;

// Reports 0 for each datagram and drops it, so a client can be built without a network.
SsdpSocket::Sender nullSender() {
  return [](std::string_view, const std::string&, uint16_t, const std::string&, std::string*) {
    return 0;
  };
}

// Returns the record by value because the client ends here. The platform is shared, so a test can
// afterwards read what the client stored in it.
_COOKIE fill(const std::shared_ptr<FakeDevicePlatform>& platform) {
  QvSsdpClient client(platform, nullSender());
  // Set to a nonzero value first, so the check below shows that filling the record resets it.
  client.controlMark = 1;
  // The argument does not reach the record: the announced name comes from the platform's nickname.
  client.initCookieWithDeviceName("ignored");
  EXPECT_EQ(client.controlMark, 0);
  return client.cookie();
}

TEST(OwnRecord, FieldsFromThePlatform) {
  auto platform = std::make_shared<FakeDevicePlatform>();
  const _COOKIE c = fill(platform);
  EXPECT_EQ(cookieField(c.server_type), "tarn_wick");
  EXPECT_EQ(cookieField(c.tw_ip), "10.0.0.2");
  EXPECT_EQ(cookieField(c.tw_port), "2146");
  EXPECT_EQ(cookieField(c.tw_auth), "1");
  EXPECT_EQ(cookieField(c.peer_id), "02000000000a");
  EXPECT_EQ(cookieField(c.device_name), "QW5u");  // "Ann"
  EXPECT_EQ(cookieField(c.os_version), "6.1.0-18-amd64");
  EXPECT_EQ(cookieField(c.sw_version), "0.1.0");
  // The client leaves the product id empty; the packet writer puts in its own value.
  EXPECT_EQ(cookieField(c.product_id), "");
}

// Addresses and links are separate lists because they answer separate questions: the first gives
// the announced IP, the second the peer id. The two may name different interfaces.
struct ChoiceCase {
  const char* name;
  std::vector<rt::NetInterfaceAddress> addresses;
  std::optional<std::string> configured;
  std::vector<rt::NetLink> links;
  const char* ip;
  const char* peerId;
};

class AddressChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(AddressChoice, IpAndPeerId) {
  auto platform = std::make_shared<FakeDevicePlatform>();
  platform->addresses = GetParam().addresses;
  platform->configured = GetParam().configured;
  platform->linkList = GetParam().links;
  const _COOKIE c = fill(platform);
  EXPECT_EQ(cookieField(c.tw_ip), GetParam().ip);
  EXPECT_EQ(cookieField(c.peer_id), GetParam().peerId);
}

const rt::NetInterfaceAddress kLo{"lo", "127.0.0.1", true, true, false};
const rt::NetLink kLoLink{"lo", "", true, false};

// For both lists a configured interface comes first, then a wireless one, then the first remaining
// one. Loopback, interfaces that are down and aliases such as "eth1:1" are passed over for the
// address. The peer id is a hardware address even when that interface has no IP; only when no
// hardware address is found does the IP stand in, as in the case with an empty mac. With loopback
// alone both stay empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressChoice,
    testing::Values(ChoiceCase{"wireless_first",
                               {kLo,
                                {"eth0", "10.0.0.2", true, false, false},
                                {"wlan0", "192.168.1.5", true, false, true}},
                               std::nullopt,
                               {kLoLink,
                                {"eth0", "020000000001", false, false},
                                {"wlan0", "a1b2c3d4e5f6", false, true}},
                               "192.168.1.5",
                               "a1b2c3d4e5f6"},
                    ChoiceCase{"down_and_alias_skipped",
                               {kLo,
                                {"eth0", "10.0.0.2", false, false, false},
                                {"eth1", "10.1.0.2", true, false, false},
                                {"eth1:1", "10.1.0.3", true, false, false}},
                               std::nullopt,
                               {kLoLink, {"eth1", "020000000002", false, false}},
                               "10.1.0.2",
                               "020000000002"},
                    // The configured interface has no IPv4 address: the second entry gives the
                    // address, the configured interface still gives the peer id.
                    ChoiceCase{"configured_without_address",
                               {kLo, {"eth0", "10.0.0.2", true, false, false}},
                               "wlan0",
                               {{"wlan0", "a1b2c3d4e5f6", false, true}},
                               "10.0.0.2",
                               "a1b2c3d4e5f6"},
                    ChoiceCase{"configured_with_address",
                               {kLo,
                                {"eth0", "10.0.0.2", true, false, false},
                                {"eth1", "10.1.0.2", true, false, false}},
                               "eth1",
                               {{"eth1", "020000000003", false, false}},
                               "10.1.0.2",
                               "020000000003"},
                    // Without any address yet the peer id is already the hardware address.
                    ChoiceCase{"no_address_yet",
                               {kLo},
                               std::nullopt,
                               {kLoLink, {"eth0", "02000000000a", false, false}},
                               "",
                               "02000000000a"},
                    // The wireless interface stands for the device even while only another one has
                    // an address; that one is announced.
                    ChoiceCase{"wireless_without_address",
                               {kLo, {"eth0", "10.0.0.2", true, false, false}},
                               std::nullopt,
                               {kLoLink,
                                {"eth0", "020000000001", false, false},
                                {"wlan0", "a1b2c3d4e5f6", false, true}},
                               "10.0.0.2",
                               "a1b2c3d4e5f6"},
                    ChoiceCase{"first_interface_without_address",
                               {kLo, {"eth1", "10.1.0.2", true, false, false}},
                               std::nullopt,
                               {kLoLink,
                                {"eth0", "020000000001", false, false},
                                {"eth1", "020000000002", false, false}},
                               "10.1.0.2",
                               "020000000001"},
                    ChoiceCase{"no_hardware_address_gives_ip_as_id",
                               {kLo, {"eth0", "10.0.0.2", true, false, false}},
                               std::nullopt,
                               {kLoLink, {"eth0", "", false, false}},
                               "10.0.0.2",
                               "10.0.0.2"},
                    ChoiceCase{"only_loopback", {kLo}, std::nullopt, {kLoLink}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty nickname is treated like a missing one. The host name is written back to the platform,
// so the next read finds a stored nickname.
TEST(OwnRecord, NoStoredNickTakesTheHostNameAndStoresIt) {
  for (std::optional<std::string> none :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto platform = std::make_shared<FakeDevicePlatform>();
    platform->nick = none;
    const _COOKIE c = fill(platform);
    EXPECT_EQ(platform->nick, "bench-host");
    // Despite its name, base64DataFromString decodes here: it turns the field's base64 back into
    // plain text.
    EXPECT_EQ(HTTPTools::base64DataFromString(cookieField(c.device_name)), "bench-host");
  }
}

TEST(OwnRecord, NickNamesFitTheNameField) {
  auto platform = std::make_shared<FakeDevicePlatform>();
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "张";
  platform->nick = twelve;  // 36 bytes
  // Base64 makes 4 characters of every 3 bytes: 36 / 3 * 4 = 48, so nothing is cut.
  EXPECT_EQ(cookieField(fill(platform).device_name).size(), 48u);

  std::string long_name;
  for (int i = 0; i < 20; ++i) long_name += "张";  // 60 bytes: cut to 14 whole characters
  // The limit is 42 bytes before encoding, which gives 56 characters and fits the 59 available; 43
  // bytes would already need 60. Each of these characters takes 3 bytes, so 14 of them use the 42
  // exactly.
  platform->nick = long_name;
  const _COOKIE c = fill(platform);
  EXPECT_LE(cookieField(c.device_name).size(), 59u);
  EXPECT_EQ(HTTPTools::base64DataFromString(cookieField(c.device_name)), long_name.substr(0, 42));
  EXPECT_EQ(QvSsdpClient::shortenedNick(std::string(43, 'a')), std::string(42, 'a'));
  // 1 + 13 * 3 = 40. One more character would make 43, and a part of it would be broken UTF-8, so
  // the cut falls back to the last whole character.
  EXPECT_EQ(QvSsdpClient::shortenedNick("a" + long_name).size(), 40u);  // "a" + 13 characters
}

// The version texts are cut to 19 and 9 characters, leaving room for the terminator. Cutting
// matters on the sending side because demuxPacket refuses a whole datagram when one value is too
// long for its field.
TEST(OwnRecord, OverlongOwnVersionTextsAreCut) {
  auto platform = std::make_shared<FakeDevicePlatform>();
  platform->os = "5.15.0-1051-azure-with-more";
  platform->app = "0.1.0-rc1-long";
  const _COOKIE c = fill(platform);
  EXPECT_EQ(cookieField(c.os_version), "5.15.0-1051-azure-w");
  EXPECT_EQ(cookieField(c.sw_version), "0.1.0-rc1");
}

}  // namespace
}  // namespace tw
