/*
 * Checks the address list and the choice of a hardware interface on made-up data, then runs the
 * system queries against the real machine. The made-up cases fix the exact rules, while the system
 * test can only assert what holds on any host with a loopback.
 */
#include "rt/NetInterfaces.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace tw::rt {
namespace {

TEST(NetInterfacesList, AtMost256EntriesAndFirstAddressOnly) {
  std::vector<NetInterfaceAddress> all;
  for (int i = 0; i < 300; ++i) all.push_back({"if" + std::to_string(i), "10.0.0.1", true});
  EXPECT_EQ(NetInterfaces::addressList(all).size(), 256u);
  const auto list = NetInterfaces::addressList(
      {{"a", "1.1.1.1", true}, {"a:0", "1.1.1.2", true}, {"a", "1.1.1.3", true}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ipv4, "1.1.1.1");
}

// A wireless link wins over a wired one, but a link without a hardware address is passed over:
// wlan0 with an empty address loses to eth0. A loopback is not chosen even when it has an address,
// and no candidate gives nullopt.
TEST(NetInterfacesChoice, HardwareInterface) {
  const NetLink lo{"lo", "", true, false};
  struct Case {
    std::vector<NetLink> links;
    std::optional<std::string> chosen;
  } cases[] = {
      {{lo, {"eth0", "020000000001", false, false}, {"wlan0", "020000000002", false, true}},
       "wlan0"},
      {{lo, {"eth0", "", false, false}, {"eth1", "020000000003", false, false}}, "eth1"},
      {{lo, {"wlan0", "", false, true}, {"eth0", "020000000001", false, false}}, "eth0"},
      {{{"lo", "000000000001", true, false}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NetInterfaces::hardwareInterface(c.links), c.chosen);
}

// Only reads the machine: nothing is sent.
TEST(NetInterfacesSystem, SettingAddressesAndLinks) {
  setenv("TARNWICK_PEER_INTERFACE", "wlp2s0", 1);
  EXPECT_EQ(NetInterfaces::configuredInterface(), "wlp2s0");
  // A variable set to an empty string counts as not set.
  setenv("TARNWICK_PEER_INTERFACE", "", 1);
  EXPECT_FALSE(NetInterfaces::configuredInterface());
  unsetenv("TARNWICK_PEER_INTERFACE");

  std::string error;
  EXPECT_FALSE(NetInterfaces::systemHardwareAddress("lo", &error));  // all zero
  EXPECT_FALSE(NetInterfaces::systemHardwareAddress("no-such-if0", &error));
  EXPECT_NE(error.find("if_nametoindex"), std::string::npos);
  bool sawLoopback = false;
  for (const auto& a : NetInterfaces::systemAddresses()) {
    sawLoopback = sawLoopback || (a.loopback && a.ipv4 == "127.0.0.1");
    if (a.loopback && a.up) {
      EXPECT_TRUE(a.running) << a.name;  // the loopback has no cable to pull
    }
  }
  EXPECT_TRUE(sawLoopback);
  for (const auto& l : NetInterfaces::systemLinks()) {
    // A known hardware address is twelve characters without separators.
    EXPECT_TRUE(l.mac.empty() || l.mac.size() == 12) << l.name;
    if (!l.mac.empty()) {
      EXPECT_EQ(NetInterfaces::systemHardwareAddress(l.name), l.mac);
    }
  }
}

}  // namespace
}  // namespace tw::rt
