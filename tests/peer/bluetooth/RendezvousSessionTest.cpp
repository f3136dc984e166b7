#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "peer/bluetooth/RendezvousSession.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

struct Peer : PeerSession::Delegate {
  void sessionPeerDidChangeState(PeerSession& s, const std::string& peer,
                                 PeerSession::PeerState state) override {
    states.emplace_back(peer, state);
    if (state == PeerSession::kPeerStateAvailable) s.connectToPeer(peer, 30.0);
  }
  void sessionDidReceiveConnectionRequest(PeerSession& s, const std::string& peer) override {
    s.acceptConnectionFromPeer(peer);
  }
  void sessionConnectionWithPeerFailed(PeerSession&, const std::string&,
                                       const std::string&) override {}
  void sessionDidFail(PeerSession&, int code, const std::string&) override {
    failures.push_back(code);
  }
  bool has(const std::string& peer, PeerSession::PeerState state) const {
    for (const auto& s : states) {
      if (s.first == peer && s.second == state) return true;
    }
    return false;
  }
  std::vector<std::pair<std::string, PeerSession::PeerState>> states;
  std::vector<int> failures;
  std::vector<std::pair<std::string, std::string>> units;
};

class RendezvousSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("tw-rv-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    loop->bindToCurrentThread();
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::unique_ptr<RendezvousSession> make(const std::string& name, Peer& peer,
                                          bool enabled = true) {
    RendezvousSession::Options o;
    o.root = root;
    o.sessionId = "korvin_uid";
    o.displayName = name;
    o.loop = loop;
    o.enabled = enabled;
    o.rescanSeconds = 0.5;
    auto s = std::make_unique<RendezvousSession>(o);
    s->setDelegate(&peer);
    s->setDataReceiveHandler([&peer](std::string_view unit, const std::string& from) {
      peer.units.emplace_back(from, std::string(unit));
    });
    s->setDisconnectTimeout(0.5);
    return s;
  }
  std::filesystem::path root;
  std::shared_ptr<rt::RunLoop> loop = rt::RunLoop::create();
};

TEST_F(RendezvousSessionTest, TwoInstancesFindConnectAndCarryUnitsInOrder) {
  Peer pa, pb;
  auto a = make("Alice", pa);
  auto b = make("Bob", pb);
  a->setAvailable(true);
  b->setAvailable(true);
  ASSERT_TRUE(loop->runUntil(
      [&] {
        return pa.has(b->peerID(), PeerSession::kPeerStateConnected) &&
               pb.has(a->peerID(), PeerSession::kPeerStateConnected);
      },
      20.0));
  EXPECT_EQ(a->displayNameForPeer(b->peerID()), "Bob");
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string big(300000, 'q');
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(a->sendData(std::to_string(i), {b->peerID()}));
  EXPECT_TRUE(a->sendData(big, {b->peerID()}));
  EXPECT_TRUE(b->sendData("back", {a->peerID()}));
  EXPECT_FALSE(a->sendData("nobody", {"123"}));
  ASSERT_TRUE(loop->runUntil([&] { return pb.units.size() == 51 && pa.units.size() == 1; }, 20.0));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pb.units[i].second, std::to_string(i));
  EXPECT_EQ(pb.units[50].second, big);
  EXPECT_EQ(pb.units[50].first, a->peerID());
  EXPECT_EQ(pa.units[0], std::make_pair(b->peerID(), std::string("back")));

  // Going away removes the presence record: the other side sees the peer unavailable.
  const std::string bId = b->peerID();
  b->setAvailable(false);
  ASSERT_TRUE(
      loop->runUntil([&] { return pa.has(bId, PeerSession::kPeerStateUnavailable); }, 20.0));
}

TEST_F(RendezvousSessionTest, AClosedStreamIsReportedDisconnectedAfterTheTimeOut) {
  Peer pa, pb;
  auto a = make("Alice", pa);
  auto b = make("Bob", pb);
  a->setAvailable(true);
  b->setAvailable(true);
  ASSERT_TRUE(
      loop->runUntil([&] { return pa.has(b->peerID(), PeerSession::kPeerStateConnected); }, 20.0));
  b->disconnectFromAllPeers();
  ASSERT_TRUE(loop->runUntil(
      [&] { return pa.has(b->peerID(), PeerSession::kPeerStateDisconnected); }, 20.0));
}

TEST_F(RendezvousSessionTest, ARecordLeftByAGoneInstanceIsRemovedAndNeverListed) {
  const auto folder = root / "korvin_uid";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::ofstream(folder / "123456.peer") << "Ghost";
  std::ofstream(folder / "123456.sock") << "";
  Peer pa;
  auto a = make("Alice", pa);
  a->setAvailable(true);
  ASSERT_TRUE(
      loop->runUntil([&] { return !std::filesystem::exists(folder / "123456.peer"); }, 10.0));
  loop->runFor(0.6);
  EXPECT_FALSE(pa.has("123456", PeerSession::kPeerStateAvailable));
  EXPECT_FALSE(std::filesystem::exists(folder / "123456.sock"));
}

TEST_F(RendezvousSessionTest, ASwitchedOffSessionFailsWithItsCode) {
  Peer pa;
  auto a = make("Alice", pa, false);
  a->setAvailable(true);
  ASSERT_TRUE(loop->runUntil([&] { return !pa.failures.empty(); }, 5.0));
  EXPECT_EQ(pa.failures[0], PeerSession::kErrorSwitchedOff);
  EXPECT_FALSE(std::filesystem::exists(root / "korvin_uid" / (a->peerID() + ".peer")));
}

}  // namespace
}  // namespace tw
