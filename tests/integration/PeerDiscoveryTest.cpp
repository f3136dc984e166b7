// Engines in namespaces of their own find each other, answer searches, forget a peer that
// says goodbye and learn a new name after a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

#include "EngineFixture.h"

namespace tw {
namespace {

using testing_support::EngineFixture;
using testing_support::NodeProcess;

class PeerDiscovery : public EngineFixture {
 protected:
  // True when `who` reports `peer` found with `name` within a few seconds, looking from line
  // `from` on.
  bool sees(size_t who, size_t peer, const std::string& name, size_t from = 0) {
    const std::string want = net(peer).peerId + " " + net(peer).ip + " 2146 25 " + name;
    return node(who).waitFor(
               [&](const std::string& l) { return l == "found " + want || l == "updated " + want; },
               from, 10) >= 0;
  }
};

TEST_F(PeerDiscovery, TwoEnginesFindEachOther) {
  ASSERT_TRUE(start(0, "Ann"));
  ASSERT_TRUE(start(1, "Bob"));
  EXPECT_TRUE(sees(0, 1, "Bob"));
  EXPECT_TRUE(sees(1, 0, "Ann"));
  const auto listed = list(0);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], net(1).peerId + " " + net(1).ip + " 2146 25 Bob");
}

TEST_F(PeerDiscovery, ThreeEnginesSearchByebyeAndRename) {
  ASSERT_TRUE(start(0, "Ann"));
  ASSERT_TRUE(start(1, "Bob"));
  ASSERT_TRUE(start(2, "张三"));
  for (size_t who = 0; who < 3; ++who) {
    for (size_t peer = 0; peer < 3; ++peer) {
      if (peer == who) continue;
      EXPECT_TRUE(sees(who, peer, std::vector<std::string>{"Ann", "Bob", "张三"}[peer]))
          << who << " does not see " << peer;
    }
  }

  // A search from the third engine is answered by every running peer.
  const size_t at0 = node(0).lineCount(), at1 = node(1).lineCount(), at2 = node(2).lineCount();
  node(2).send("search");
  EXPECT_GE(
      node(0).waitFor([&](const std::string& l) { return l == "answered " + net(2).ip; }, at0), 0);
  EXPECT_GE(
      node(1).waitFor([&](const std::string& l) { return l == "answered " + net(2).ip; }, at1), 0);
  EXPECT_TRUE(sees(2, 0, "Ann", at2));
  EXPECT_TRUE(sees(2, 1, "Bob", at2));

  // A stopped engine's byebye removes it from the others' lists.
  const size_t gone1 = node(1).lineCount(), gone2 = node(2).lineCount();
  ASSERT_TRUE(node(0).quit());
  EXPECT_GE(
      node(1).waitFor([&](const std::string& l) { return l == "gone " + net(0).peerId; }, gone1),
      0);
  EXPECT_GE(
      node(2).waitFor([&](const std::string& l) { return l == "gone " + net(0).peerId; }, gone2),
      0);
  for (const auto& entry : list(1))
    EXPECT_EQ(entry.rfind(net(0).peerId, 0), std::string::npos) << entry;

  // Back with a new name: the others show the new one.
  const size_t back = node(1).lineCount();
  ASSERT_TRUE(start(0, "Zed"));
  EXPECT_TRUE(sees(1, 0, "Zed", back));
  bool listedZed = false;
  for (const auto& entry : list(1)) {
    listedZed = listedZed || entry == net(0).peerId + " " + net(0).ip + " 2146 25 Zed";
  }
  EXPECT_TRUE(listedZed);
}

// A new nick name is announced at once, and the peers ask for the renamed engine's card again
// (a new name often comes with a new avatar).
TEST_F(PeerDiscovery, ARenameIsAnnouncedAtOnceAndTheCardAskedForAgain) {
  ASSERT_TRUE(start(0, "Ann"));
  ASSERT_TRUE(start(1, "Bob"));
  ASSERT_TRUE(sees(0, 1, "Bob"));
  ASSERT_TRUE(sees(1, 0, "Ann"));
  const auto askedBy0 = [&](size_t from, double seconds = 10) {
    return node(1).waitFor(
        [&](const std::string& l) { return l.rfind("asked " + net(0).peerId, 0) == 0; }, from,
        seconds);
  };
  list(0);  // the registry asks for the cards of the peers it lists anew
  const int first = askedBy0(0);
  ASSERT_GE(first, 0);
  list(0);
  EXPECT_LT(askedBy0(first + 1, 3), 0) << "an unchanged peer is not asked again";

  const size_t before = node(0).lineCount();
  node(1).send("nick 小明");
  EXPECT_TRUE(sees(0, 1, "小明", before)) << "announced without waiting for the refresh";
  const size_t asked = node(1).lineCount();
  list(0);
  EXPECT_GE(askedBy0(asked), 0);
}

// A new avatar reaches the peers that list the device at once, without a rename and without
// their meeting the device anew.
TEST_F(PeerDiscovery, ANewAvatarReachesListingPeersWithoutARename) {
  ASSERT_TRUE(start(0, "Ann"));
  ASSERT_TRUE(start(1, "Bob"));
  ASSERT_TRUE(sees(0, 1, "Bob"));
  ASSERT_TRUE(sees(1, 0, "Ann"));
  list(0);  // each registry lists the other and asks for its card once
  list(1);
  // Ann has had Bob's card, before Bob has an avatar.
  ASSERT_GE(node(1).waitForPrefix("asked " + net(0).peerId), 0);
  const std::filesystem::path atAnn =
      home(0) / "Documents" / "Tarnwick" / "Cache" / "Spider" / "Avatar" / net(1).peerId;
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char fill : {'a', 'b'}) {
    const std::string picture(4000, fill);
    const auto file = scratch() / (std::string("avatar-") + fill);
    std::ofstream(file, std::ios::binary) << picture;
    const size_t at = node(1).lineCount();
    node(1).send("avatar " + file.string());
    ASSERT_GE(node(1).waitFor([](const std::string& l) { return l == "ok avatar"; }, at), 0);
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
      arrived = read(atAnn) == picture;
      if (!arrived) usleep(100000);
    }
    EXPECT_TRUE(arrived) << "Ann holds Bob's avatar " << fill;
  }
  EXPECT_EQ(list(0), (std::vector<std::string>{net(1).peerId + " " + net(1).ip + " 2146 25 Bob"}));
}

// Each engine fetches the other's device card over HTTP, and the asked engine sees who asked.
TEST_F(PeerDiscovery, EnginesFetchEachOthersCards) {
  ASSERT_TRUE(start(0, "Ann"));
  ASSERT_TRUE(start(1, "Bob"));
  ASSERT_TRUE(sees(0, 1, "Bob"));
  for (auto [who, peer, name] : {std::tuple{0, 1, "Bob"}, std::tuple{1, 0, "Ann"}}) {
    const size_t at = node(who).lineCount(), askedAt = node(peer).lineCount();
    node(who).send("card " + net(peer).ip);
    const std::string want = "card " + net(peer).peerId + " " + net(peer).ip + " 2146 25 " + name;
    EXPECT_GE(node(who).waitFor([&](const std::string& l) { return l == want; }, at), 0) << want;
    EXPECT_GE(node(peer).waitForPrefix("asked " + net(who).peerId, askedAt), 0);
  }
}

// Announcements forged by another program on the network never reach the device list.
TEST_F(PeerDiscovery, ForgedAnnouncementsAreDropped) {
  ASSERT_TRUE(start(0, "Ann"));
  NodeProcess& node0 = node(0);
  std::string error;
  ASSERT_TRUE(lab_->addNode(&error)) << error;  // a machine without an engine
  const std::string from = net(1).ip;
  const std::string head =
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: alive\r\nST: qvwx_share:1\r\n";
  struct Case {
    std::string datagram;
    std::string reason;
  } cases[] = {
      {head + "LOCATION: http://evil.example:80/x\r\nSERVER-DESC: ip=10.231.0.2; tw_port=2146; "
              "peer_id=020000000002;\r\n\r\n",
       "LOCATION is not an IPv4 address and port"},
      {head + "LOCATION: http://10.231.0.2:2146/qv_server_info\r\nSERVER-DESC: "
              "ip=10.231.0.2/steal#; tw_port=2146; peer_id=020000000002;\r\n\r\n",
       "a value does not fit its field"},
      {head + "LOCATION: http://10.231.0.2:2146/qv_server_info\r\nSERVER-DESC: ip=8.8.8.8:1; "
              "tw_port=2146; peer_id=020000000002;\r\n\r\n",
       "descriptor ip or port is not an IPv4 address and port"},
      {head +
           "LOCATION: http://10.231.0.2:2146/qv_server_info\r\nSERVER-DESC: ip=10.231.0.2; "
           "tw_port=2146; peer_id=" +
           std::string(40, 'a') + ";\r\n\r\n",
       "a value does not fit its field"},
  };
  for (const Case& c : cases) {
    const size_t at = node0.lineCount();
    ASSERT_TRUE(lab_->sendToGroupFrom(1, c.datagram));
    EXPECT_GE(
        node0.waitFor([&](const std::string& l) { return l == "dropped " + from + " " + c.reason; },
                      at, 5),
        0)
        << c.reason;
  }
  EXPECT_TRUE(list(0).empty());
}

// A machine that forges announcements is taken at its own address only: it cannot point the
// engine at another host, take or end a real peer's entry, or fill the table with ids.
TEST_F(PeerDiscovery, AForgingMachineIsTakenAtItsOwnAddressOnly) {
  ASSERT_TRUE(start(0, "Ann"));
  NodeProcess& node0 = node(0);
  ASSERT_TRUE(start(1, "Bob"));
  ASSERT_TRUE(sees(0, 1, "Bob"));
  std::string error;
  ASSERT_TRUE(lab_->addNode(&error)) << error;  // a machine without an engine
  const std::string forger = net(2).ip;
  const std::string bob = net(1).ip;
  auto forged = [&](const std::string& nts, const std::string& id) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=3600\r\n"
           "LOCATION: http://" +
           bob + ":2146/qv_server_info\r\nNTS: " + nts +
           "\r\nST: qvwx_share:1\r\nSERVER-DESC: server_type=tarn_wick; ip=" + bob +
           "; tw_port=2146; tw_auth=1; peer_id=" + id +
           "; device_name=WA==; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
  };
  struct Case {
    std::string datagram;
    std::string line;
  } cases[] = {
      {forged("alive", net(1).peerId), "dropped " + forger + " peer id heard from another address"},
      {forged("byebye", net(1).peerId),
       "dropped " + forger + " byebye for a peer at another address"},
      {"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nNTS: discover\r\nMX: 6\r\nST: "
       "qvwx_share:1\r\nLOCATION: http://" +
           bob + ":2146/qv_server_info\r\n\r\n",
       "answered " + forger},
  };
  for (const Case& c : cases) {
    const size_t at = node0.lineCount();
    ASSERT_TRUE(lab_->sendToGroupFrom(2, c.datagram));
    EXPECT_GE(node0.waitFor([&](const std::string& l) { return l == c.line; }, at, 5), 0) << c.line;
  }

  const size_t floodAt = node0.lineCount();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(lab_->sendToGroupFrom(2, forged("alive", "f" + std::to_string(1000 + i))));
    if (i % 32 == 31) usleep(20000);  // within the receive buffer
  }
  ASSERT_TRUE(lab_->sendToGroupFrom(2, forged("alive", "f9999")));
  ASSERT_GE(node0.waitForPrefix("found f9999 " + forger + " 2146 ", floodAt), 0);
  auto listed = list(0);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{net(1).peerId + " " + bob + " 2146 25 Bob",
                                              "f9999 " + forger + " 2146 25 X"}));
}

// An id announced first by a machine that cannot give its card passes to the real peer.
TEST_F(PeerDiscovery, AnIdForgedBeforeItsPeerComesPassesToIt) {
  ASSERT_TRUE(start(0, "Ann"));
  NodeProcess& node0 = node(0);
  std::string error;
  ASSERT_TRUE(lab_->addNode(&error)) << error;  // node 1's namespace: Bob starts later
  ASSERT_TRUE(lab_->addNode(&error)) << error;  // a machine without an engine
  const std::string forger = net(2).ip;
  const std::string forged =
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:2012\r\nCACHE-CONTROL: max-age=3600\r\n"
      "LOCATION: http://" +
      forger +
      ":2146/qv_server_info\r\nNTS: alive\r\nST: qvwx_share:1\r\nSERVER-DESC: "
      "server_type=tarn_wick; ip=" +
      forger + "; tw_port=2146; tw_auth=1; peer_id=" + net(1).peerId +
      "; device_name=WA==; os_version=1; sw_version=1;product_id=25;\r\n\r\n";
  size_t at = node0.lineCount();
  ASSERT_TRUE(lab_->sendToGroupFrom(2, forged));
  ASSERT_GE(node0.waitForPrefix("found " + net(1).peerId + " " + forger + " ", at), 0);
  list(0);  // the registry asks the forger for the card, which nobody there gives

  at = node0.lineCount();
  ASSERT_TRUE(start(1, "Bob"));
  EXPECT_TRUE(sees(0, 1, "Bob", at));
  at = node0.lineCount();
  ASSERT_TRUE(lab_->sendToGroupFrom(2, forged));
  EXPECT_GE(node0.waitFor(
                [&](const std::string& l) {
                  return l == "dropped " + forger + " peer id heard from another address";
                },
                at, 5),
            0);
  EXPECT_EQ(list(0), (std::vector<std::string>{net(1).peerId + " " + net(1).ip + " 2146 25 Bob"}));
}

// No network at start: the engine has its peer id from the hardware address all the same, and
// once an address comes it notices by itself, announces itself and is found, without a
// restart and without being told.
TEST_F(PeerDiscovery, EngineStartedBeforeItsNetworkIsFoundWhenItComesUp) {
  ASSERT_TRUE(start(0, "Bob"));
  ASSERT_TRUE(start(1, "Ann", {.args = {}, .connected = false, .engineChoosesInterface = true}));
  NodeProcess& late = node(1);
  ASSERT_GE(late.waitFor([](const std::string& l) {
    return l == "receiver not listening" || l.rfind("receiver error", 0) == 0;
  }),
            0);
  const size_t before = late.lineCount(), seenBefore = node(0).lineCount();
  ASSERT_TRUE(lab_->connect(1));
  ASSERT_GE(late.waitFor([](const std::string& l) { return l == "receiver listening"; }, before),
            0);
  EXPECT_TRUE(sees(0, 1, "Ann", seenBefore));
  EXPECT_TRUE(sees(1, 0, "Bob", before));

  // The own card, which other engines get over HTTP, has the new address too.
  const size_t at = late.lineCount();
  late.send("me");
  EXPECT_GE(late.waitForPrefix("me " + net(1).peerId + " " + net(1).ip + " 2146 ", at), 0);
  const size_t cardAt = node(0).lineCount();
  node(0).send("card " + net(1).ip);
  EXPECT_GE(
      node(0).waitForPrefix("card " + net(1).peerId + " " + net(1).ip + " 2146 25 Ann", cardAt), 0);
}

}  // namespace
}  // namespace tw
