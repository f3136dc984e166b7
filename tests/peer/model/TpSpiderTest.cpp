/*
 * Drives a TpSpider against two in-memory transports and checks what it starts, lists and
 * requests. The fixture gives the spider a factory that returns one of the fakes and a requester
 * that only records the ids asked for. A test fills a fake's table, calls the spider, then
 * compares the fake's counters, the recorded ids and the icon table. Both startDiscover and
 * getDeviceList look at the tables, so either can send card requests. Card outcomes are fed in by
 * hand through onGetDeviceInfoAction.
 */
#include <gtest/gtest.h>

#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"

namespace tw {
namespace {

// A transport whose table the test fills and whose calls it counts.
struct FakeContext : TpDeviceContext {
  std::shared_ptr<TpPeer> getCurDevice() override { return me; }
  void startDiscover() override { ++starts; }
  void stopDiscover() override { ++stops; }
  TpPeerTable getDeviceList() override { return table; }
  void networkStatusChanged() override { ++networkChanges; }
  // Keeps the last value told for each id, so a test that clears the map first can tell a repeated
  // report from an old one.
  void setCardFailed(const std::string& id, bool failed) override { cardFailed[id] = failed; }

  TpPeerTable table;
  std::shared_ptr<TpPeer> me;
  int starts = 0;
  int stops = 0;
  int networkChanges = 0;
  std::map<std::string, bool> cardFailed;
};

// Pass nullopt as ip for a peer without an address, as the Bluetooth entries do.
std::shared_ptr<TpPeer> peer(const std::string& id, std::optional<std::string> ip) {
  auto p = TpPeer::init();
  p->mPeerId = id;
  p->mIp = std::move(ip);
  return p;
}

class TpSpiderTest : public testing::Test {
 protected:
  TpSpiderTest()
      : spider_([this](unsigned type) -> std::shared_ptr<TpDeviceContext> {
          // The lambda needs its written return type, because its branches return a FakeContext
          // pointer and a nullptr, which do not deduce to one type.
          if (type == TpDeviceContext::kWifiContext) return wifi_;
          if (type == TpDeviceContext::kBlueToothContext) return bluetooth_;
          return nullptr;
        }) {
    spider_.setDeviceInfoRequester(
        [this](const std::shared_ptr<TpPeer>& p) { asked_.push_back(*p->mPeerId); });
  }

  // Declared before spider_, so the fakes and asked_ exist when its callbacks are handed over and
  // are destroyed after it. Moving spider_ up would leave its callbacks pointing at dead members
  // during teardown.
  std::shared_ptr<FakeContext> wifi_ = std::make_shared<FakeContext>();
  std::shared_ptr<FakeContext> bluetooth_ = std::make_shared<FakeContext>();
  std::vector<std::string> asked_;
  TpSpider spider_;
};

TEST_F(TpSpiderTest, StartAndStopOnlyOnceEach) {
  EXPECT_FALSE(spider_.isRunning());
  // The default mask has the Wi-Fi bit alone, which is why the Bluetooth fake is never started
  // here.
  EXPECT_EQ(spider_.getSpiderType(), 1u);
  spider_.startDiscover();
  spider_.startDiscover();  // a start while running changes nothing
  // While running, a network change is passed on to the transport and does not count as another
  // start.
  spider_.networkStatusChanged();
  EXPECT_EQ(wifi_->starts, 1);
  EXPECT_EQ(wifi_->networkChanges, 1);
  EXPECT_EQ(bluetooth_->starts, 0);
  spider_.stopDiscover();
  spider_.stopDiscover();
  EXPECT_EQ(wifi_->stops, 1);
  spider_.networkStatusChanged();  // a reading while stopped starts discovery again
  EXPECT_EQ(wifi_->starts, 2);
  EXPECT_TRUE(spider_.isRunning());
}

TEST_F(TpSpiderTest, MergedListPrefersWifi) {
  wifi_->table = {{"a", peer("a", "10.0.0.1")}, {"c", peer("c", "10.0.0.3")}};
  bluetooth_->table = {{"a", peer("a", std::nullopt)}, {"b", peer("b", std::nullopt)}};
  // Both bits, 1 for Wi-Fi and 2 for Bluetooth.
  spider_.setSpiderType(3);
  spider_.startDiscover();
  const auto list = spider_.getDeviceList();
  // Four table entries give three peers, since "a" is in both tables and its Wi-Fi entry, the one
  // with an address, wins. The order a, b, c mixes the transports, so the list is not simply one
  // table after the other.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(*list[0]->mPeerId, "a");
  EXPECT_EQ(list[0]->mIp, "10.0.0.1");
  EXPECT_EQ(list[0]->getDeviceType(), TpDevice::TpDeviceTypeWifi);
  EXPECT_EQ(*list[1]->mPeerId, "b");
  EXPECT_EQ(list[1]->getDeviceType(), TpDevice::TpDeviceTypeBluetooth);
  EXPECT_FALSE(list[1]->mIp);
  EXPECT_EQ(list[2]->getDeviceType(), TpDevice::TpDeviceTypeWifi);
}

TEST_F(TpSpiderTest, MaskChangesSwitchOnlyTheTransportWhoseBitChanged) {
  spider_.setSpiderType(3);  // stopped: only stored
  EXPECT_EQ(bluetooth_->starts, 0);
  // Replaces the stored 3 before the start, so the single Bluetooth start counted below comes from
  // the later change to 3 while running.
  spider_.setSpiderType(1);
  spider_.startDiscover();
  spider_.setSpiderType(3);
  EXPECT_EQ(wifi_->starts, 1);
  EXPECT_EQ(bluetooth_->starts, 1);
  spider_.setSpiderType(3);
  EXPECT_EQ(bluetooth_->starts, 1);
  // Going from 3 to 1 clears only bit 2: Bluetooth is stopped and Wi-Fi runs on untouched.
  spider_.setSpiderType(1);
  EXPECT_EQ(bluetooth_->stops, 1);
  EXPECT_EQ(wifi_->stops, 0);
  bluetooth_->table = {{"b", peer("b", std::nullopt)}};
  EXPECT_TRUE(spider_.getDeviceList().empty());  // its bit is off
}

TEST_F(TpSpiderTest, AfterStopTheListRefillsFromTheTransport) {
  wifi_->table = {{"a", peer("a", "10.0.0.1")}};
  spider_.startDiscover();
  spider_.stopDiscover();
  // Listing does not depend on running: the transport's table is still read after a stop.
  EXPECT_EQ(spider_.getDeviceList().size(), 1u);
}

TEST_F(TpSpiderTest, EachNewPeerIsAskedForItsCardOnce) {
  wifi_->table = {{"a", peer("a", "10.0.0.1")}};
  spider_.startDiscover();
  // The icon entry made at the first sight of "a" keeps these polls from asking again.
  for (int i = 0; i < 5; ++i) spider_.getDeviceList();
  wifi_->table["b"] = peer("b", "10.0.0.2");
  spider_.getDeviceList();
  EXPECT_EQ(asked_, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(spider_.iconStatus("a")->mStatus, TpIconStatus::kRequested);

  // No user data is given here, so the peer is found by the id of the returned device. A nonzero
  // result marks it failed and raises its retry count from 0 to 1.
  spider_.onGetDeviceInfoAction(2, peer("a", "10.0.0.1"));
  EXPECT_EQ(spider_.iconStatus("a")->mStatus, TpIconStatus::kFailed);
  EXPECT_EQ(spider_.iconStatus("a")->mRetryCount, 1);
  spider_.onGetDeviceInfoAction(0, peer("b", "10.0.0.2"));
  EXPECT_EQ(spider_.iconStatus("b")->mStatus, TpIconStatus::kReceived);
  spider_.onGetDeviceInfoAction(0, peer("zzz", "10.0.0.9"));  // unknown: nothing
  spider_.onGetDeviceInfoAction(0, nullptr);
  EXPECT_FALSE(spider_.iconStatus("zzz"));

  spider_.stopDiscover();
  spider_.startDiscover();
  spider_.getDeviceList();
  EXPECT_EQ(asked_.size(), 2u);  // the icon table outlives a stop
}

// A peer that moved to another address is asked for its card there, once.
TEST_F(TpSpiderTest, APeerThatMovedIsAskedForItsCardAgain) {
  wifi_->table = {{"a", peer("a", "10.0.0.1")}};
  spider_.startDiscover();
  spider_.onGetDeviceInfoAction(-1, nullptr, std::string("a"));
  spider_.getDeviceList();
  EXPECT_TRUE(wifi_->cardFailed.at("a"));
  // Same id, new address: the first of the three polls asks again and the other two find the
  // request already made.
  wifi_->table = {{"a", peer("a", "10.0.0.7")}};
  wifi_->cardFailed.clear();
  for (int i = 0; i < 3; ++i) spider_.getDeviceList();
  EXPECT_EQ(asked_, (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(spider_.iconStatus("a")->mStatus, TpIconStatus::kRequested);
  EXPECT_TRUE(wifi_->cardFailed.empty()) << "its failure at the old address is not told again";
}

// A new own avatar goes to every listed peer with one card request each, and only once.
TEST_F(TpSpiderTest, ANewOwnAvatarAsksEachListedPeerOnce) {
  wifi_->table = {{"a", peer("a", "10.0.0.1")}, {"b", peer("b", "10.0.0.2")}};
  spider_.startDiscover();
  // One card received and one failed: the avatar change must ask both again, whatever their state.
  spider_.onGetDeviceInfoAction(0, peer("a", "10.0.0.1"), std::string("a"));
  spider_.onGetDeviceInfoAction(-1, nullptr, std::string("b"));
  asked_.clear();
  spider_.ownAvatarChanged();
  EXPECT_EQ(asked_, (std::vector<std::string>{"a", "b"}));
  for (int i = 0; i < 5; ++i) spider_.getDeviceList();
  // A peer that arrives after the change gets just its ordinary first request.
  wifi_->table["c"] = peer("c", "10.0.0.3");
  spider_.getDeviceList();
  EXPECT_EQ(asked_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(spider_.iconStatus("a")->mStatus, TpIconStatus::kRequested);
}

// The requester names the asked peer in the user data, so that a failure, which brings no
// device back, still marks its peer, and discovery hears of it.
TEST_F(TpSpiderTest, CardOutcomesAreToldToDiscoveryAndGoWithTheirPeers) {
  wifi_->table = {
      {"a", peer("a", "10.0.0.1")}, {"b", peer("b", "10.0.0.2")}, {"c", peer("c", "10.0.0.3")}};
  spider_.startDiscover();
  ASSERT_EQ(asked_, (std::vector<std::string>{"a", "b", "c"}));
  spider_.onGetDeviceInfoAction(-1, nullptr, std::string("a"));               // no answer
  // A result of 0 is not enough: the returned device must carry the asked id. Here "x" answers for
  // "b", so "b" fails and "x" gets no entry.
  spider_.onGetDeviceInfoAction(0, peer("x", "10.0.0.2"), std::string("b"));  // another peer's
  spider_.onGetDeviceInfoAction(0, peer("c", "10.0.0.3"), std::string("c"));
  EXPECT_EQ(spider_.iconStatus("a")->mStatus, TpIconStatus::kFailed);
  EXPECT_EQ(spider_.iconStatus("b")->mStatus, TpIconStatus::kFailed);
  EXPECT_EQ(spider_.iconStatus("c")->mStatus, TpIconStatus::kReceived);
  EXPECT_EQ(wifi_->cardFailed,
            (std::map<std::string, bool>{{"a", true}, {"b", true}, {"c", false}}));
  EXPECT_FALSE(spider_.iconStatus("x"));

  // Discovery's mark goes with its entry: it is given again while the failure is known here.
  wifi_->cardFailed.clear();
  spider_.getDeviceList();
  // "c" is absent because a poll repeats only failures; a received card is reported once, when it
  // arrives.
  EXPECT_EQ(wifi_->cardFailed, (std::map<std::string, bool>{{"a", true}, {"b", true}}));

  // A peer that leaves the list takes its card state along, and is asked again on its return.
  wifi_->table.erase("a");
  spider_.getDeviceList();
  EXPECT_FALSE(spider_.iconStatus("a"));
  EXPECT_TRUE(spider_.iconStatus("b"));
  wifi_->table["a"] = peer("a", "10.0.0.1");
  spider_.getDeviceList();
  EXPECT_EQ(asked_, (std::vector<std::string>{"a", "b", "c", "a"}));
  EXPECT_EQ(spider_.iconStatus("a")->mStatus, TpIconStatus::kRequested);
}

TEST_F(TpSpiderTest, MyDeviceCarriesItsAvatarPath) {
  EXPECT_FALSE(spider_.getMyDevice());
  // With no own device on Wi-Fi the Bluetooth one is used; once Wi-Fi has one, it takes
  // precedence.
  bluetooth_->me = peer("bt-me", std::nullopt);
  EXPECT_EQ(spider_.getMyDevice()->mPeerId, "bt-me");
  wifi_->me = peer("02000000000a", "10.0.0.2");
  auto me = spider_.getMyDevice();
  EXPECT_EQ(me->mPeerId, "02000000000a");
  EXPECT_EQ(me->getIconPath(), TpFileManager().getAvatarPath("02000000000a"));
}

TEST(TpDeviceContextFactory, NumbersAndTheBluetoothSeam) {
  // These numbers are not the mask bits of setSpiderType: Bluetooth is context 0 here, while 2
  // names no context although it is the Bluetooth bit of the mask.
  EXPECT_FALSE(TpDeviceContext::getContextByType(0));  // no Bluetooth transport registered
  EXPECT_FALSE(TpDeviceContext::getContextByType(2));
  auto bt = std::make_shared<FakeContext>();
  TpDeviceContext::setBlueToothContext(bt);
  EXPECT_EQ(TpDeviceContext::getContextByType(0), bt);
  // The registration is static and would otherwise outlast this test and reach others in the same
  // process.
  TpDeviceContext::setBlueToothContext(nullptr);
}

}  // namespace
}  // namespace tw
