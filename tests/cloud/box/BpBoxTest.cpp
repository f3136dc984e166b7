/*
 * Checks how the request boxes turn a loaded answer into a status code and how the shared manager
 * starts, queues and cancels them. The first tests feed hand-built loader results to the static
 * readers of BpBox and watch the side effects: a notification for status 403 and a session
 * listener call for rtn 11. EchoBox then carries a request from start through a fake connection to
 * its listener, with six boxes competing for five running places. The tests share the process-wide
 * BpFeedBox instance and box manager, so what one test sets there must be undone before it ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cloud/box/BpBox.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/FakeUrlLoader.h"
#include "cloud/runner/BpBoxManager.h"
#include "common/xml/XMLParser.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

// A document that does not parse leaves mParseResult at its default and drops the error text,
// which is how the "not xml" case below reaches the reader as a result without a tree.
BpDataLoaderResult xmlResult(const char* doc) {
  BpDataLoaderResult r;
  std::string err;
  if (auto tree = XMLParser::dictionaryForXMLString(doc, &err)) r.mParseResult = *tree;
  return r;
}

TEST(BpBoxStatus, ReadsTheCommandStatusAndRefusesWhatIsNotANumber) {
  // Leading digits are enough, so "200 OK" gives 200 and " 501" gives 501. Everything else falls
  // to -1: a number too large for int32_t, a missing or repeated Command, or a root other than
  // Hobcart.
  struct Case {
    const char* doc;
    int32_t code;
  } cases[] = {
      {R"(<Hobcart><Command type="t" status="200"><Response/></Command></Hobcart>)", 200},
      {R"(<Hobcart><Command status="200 OK"/></Hobcart>)", 200},
      {R"(<Hobcart><Command status=" 501"/></Hobcart>)", 501},
      {R"(<Hobcart><Command status="0"/></Hobcart>)", 0},
      {R"(<Hobcart><Command type="t"/></Hobcart>)", -1},     // no status is no success
      {R"(<Hobcart><Command status="ok"/></Hobcart>)", -1},  // nor a status that is no number
      {R"(<Hobcart><Command status="99999999999"/></Hobcart>)", -1},
      {R"(<Hobcart><Other status="200"/></Hobcart>)", -1},
      {R"(<Command status="200"/>)", -1},
      {R"(<Hobcart><Command status="200"/><Command status="200"/></Hobcart>)", -1},
      {"not xml", -1},
  };
  for (auto& c : cases)
    EXPECT_EQ(BpBox::getStatusCodeFromParseResult(xmlResult(c.doc)), c.code) << c.doc;
}

// The 403 is returned like any other code and the notification comes on top of it, without an
// object. Nothing remembers an earlier expiry: two readings of the same result post twice, and the
// 200 that follows leaves the count at 2.
TEST(BpBoxStatus, Status403PostsSessionExpiryOncePerReading) {
  int seen = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      "app_session_expire", [&](const rt::Notification& n) {
        ++seen;
        EXPECT_FALSE(n.object.has_value());
      });
  const auto r = xmlResult(R"(<Hobcart><Command type="list_resp" status="403"/></Hobcart>)");
  EXPECT_EQ(BpBox::getStatusCodeFromParseResult(r), 403);
  EXPECT_EQ(BpBox::getStatusCodeFromParseResult(r), 403);
  EXPECT_EQ(seen, 2);
  BpBox::getStatusCodeFromParseResult(xmlResult(R"(<Hobcart><Command status="200"/></Hobcart>)"));
  EXPECT_EQ(seen, 2);
}

class RecordingSessionListener : public IBpSessionListener {
 public:
  void onSessionIdError(const std::string& userId) override { ids.push_back(userId); }
  std::vector<std::string> ids;
};

// The loader's own error wins: with mErrCode 404 and rtn 0 the answer is 404. Only with mErrCode 0
// does rtn count, as a number or as digits in a string.
TEST(BpBoxRtn, ErrorCodeFirstThenRtn) {
  auto listener = std::make_shared<RecordingSessionListener>();
  auto user = std::make_shared<User>();
  user->mUserId = "1000001";
  BpFeedBox::instance().setUser(user);
  BpFeedBox::instance().setSessionListener(listener);
  auto json = [](int32_t err, const char* text) {
    BpDataLoaderResult r;
    r.mErrCode = err;
    // Without text the result keeps its default mParseResult, the case of an answer with no body
    // to read.
    if (text) r.mParseResult = nlohmann::json::parse(text);
    return r;
  };
  EXPECT_EQ(BpBox::getRtnCodeFromParseResult(json(404, R"({"rtn":0})")), 404);
  EXPECT_EQ(BpBox::getRtnCodeFromParseResult(json(0, R"({"rtn":0})")), 0);
  EXPECT_EQ(BpBox::getRtnCodeFromParseResult(json(0, R"({"rtn":"7"})")), 7);
  EXPECT_EQ(BpBox::getRtnCodeFromParseResult(json(0, R"({"data":{}})")), -1);
  EXPECT_EQ(BpBox::getRtnCodeFromParseResult(json(0, nullptr)), -1);
  // The codes read so far, 404, 0, 7 and -1, must not reach the session listener. Only 11 does,
  // and it passes the id of the user set above.
  EXPECT_TRUE(listener->ids.empty());
  EXPECT_EQ(BpBox::getRtnCodeFromParseResult(json(0, R"({"rtn":11})")), 11);
  EXPECT_EQ(listener->ids, std::vector<std::string>{"1000001"});
  // The instance outlives this test, so a listener or user left here would leak into later ones.
  BpFeedBox::instance().setSessionListener(nullptr);
  BpFeedBox::instance().setUser(nullptr);
}

TEST(BpFeedBox, IdentifiersAreNoneWithoutMemberOrDriveSession) {
  // A local box starts without user or drive session, whatever other tests did to the shared
  // instance.
  BpFeedBox box;
  EXPECT_FALSE(box.getUserId());
  EXPECT_FALSE(box.getSessionId());
  EXPECT_FALSE(box.getJumpKey());
  EXPECT_FALSE(box.getVantorId());
  EXPECT_FALSE(box.getHobCartSessionId());
  auto u = std::make_shared<User>();
  u->mUserId = "7";
  u->mSessionId = "S";
  u->mJumpKey = "J";
  auto h = std::make_shared<HobCart>();
  h->mVantorID = "V";
  h->mSessionID = "DS";
  box.setUser(u);
  box.setHobCart(h);
  EXPECT_EQ(box.getUserId(), "7");
  EXPECT_EQ(box.getSessionId(), "S");
  EXPECT_EQ(box.getJumpKey(), "J");
  EXPECT_EQ(box.getVantorId(), "V");
  EXPECT_EQ(box.getHobCartSessionId(), "DS");
  EXPECT_EQ(BpFeedBox::getUIVersion(), "1.9.1.0");
}

// A one-step request box over a fake connection, the way the command boxes are built.
class EchoBox : public BpBox {
 public:
  struct Listener {
    std::vector<int32_t> codes;
  };
  EchoBox(std::shared_ptr<Listener> l) : listener_(std::move(l)) {}

  // The loader must have its fake connection, cache, address and target before BpBox::start() runs
  // it. The box has to be owned by a shared_ptr already, because shared_from_this() throws
  // otherwise.
  bool start() override {
    loader_ = createDataLoader();
    fake = std::make_shared<test::FakeUrlLoader>();
    loader_->setUrlLoader(fake);
    loader_->setCacheManager(std::make_shared<test::MemoryCache>());
    loader_->setUrl("http://127.0.0.1:9/echo");
    loader_->setTarget(shared_from_this(), [this](const BpDataLoaderResult& r) { onLoaded(r); });
    setLoader(loader_);
    return BpBox::start();
  }
  // The listener goes first, so an answer that still arrives after the stop finds nobody to tell.
  bool stop() override {
    listener_.reset();
    return BpBox::stop();
  }
  // The listener hears the code before the runner status changes, since the final status lets the
  // manager start the next waiting box. An HTTP 500 arrives here as mErrCode 500 and counts as
  // failed.
  void onLoaded(const BpDataLoaderResult& r) {
    loader_.reset();
    if (listener_) listener_->codes.push_back(r.mErrCode);
    setRunnerStatus(r.mErrCode == 0 ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
  }
  // Stays null until start() runs, which is how the tests tell a queued box from a running one.
  std::shared_ptr<test::FakeUrlLoader> fake;

 private:
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<BpDataLoader> loader_;
};

class BpBoxRequests : public ::testing::Test {
 protected:
  // The loop must be bound to this thread before a box runs. A manual clock keeps real time out of
  // the test.
  void SetUp() override {
    loop_ = rt::RunLoop::create(std::make_shared<rt::ManualClock>());
    loop_->bindToCurrentThread();
  }
  std::shared_ptr<rt::RunLoop> loop_;
};

TEST_F(BpBoxRequests, SixAtOnceTheSixthStartsWhenOneEnds) {
  auto manager = BpBoxManager::defaultManager();
  auto listener = std::make_shared<EchoBox::Listener>();
  std::vector<std::shared_ptr<EchoBox>> boxes;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 6; ++i) {
    boxes.push_back(std::make_shared<EchoBox>(listener));
    ids.push_back(BpBox::runBox(boxes.back()));
    EXPECT_NE(ids.back(), 0u);
    // Ids are handed out in order, to queued boxes as well as started ones. The first has no
    // predecessor to compare with.
    if (i > 0) {
      EXPECT_EQ(ids[i], ids[i - 1] + 1);
    }
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(boxes[i]->fake->runs, 1);
  EXPECT_FALSE(boxes[5]->fake) << "not started";
  // Ending box 3 frees one of the five places, and box 5 must already be running when complete()
  // returns.
  boxes[3]->fake->respond(200);
  boxes[3]->fake->complete(0);
  ASSERT_TRUE(boxes[5]->fake);
  EXPECT_EQ(boxes[5]->fake->runs, 1);
  EXPECT_EQ(listener->codes, std::vector<int32_t>{0});

  // A request whose answer is already on its way is cancelled: its listener never hears it.
  std::weak_ptr<EchoBox> cancelled = boxes[1];
  // Held separately so that the late answer can be delivered after the box has been cancelled.
  auto fake1 = boxes[1]->fake;
  BpFeedBox::instance().cancel(ids[1]);
  fake1->respond(200);
  fake1->complete(0);
  EXPECT_EQ(listener->codes, std::vector<int32_t>{0});
  EXPECT_EQ(boxes[1]->getRunnerStatus(), BpRunnerStatusStopped);
  EXPECT_EQ(manager->getRunnerByRunnerId(ids[1]), nullptr);

  // Box 3 reported 0 and box 1 was cancelled, so these four are the ones left: one 0 and four 500s
  // make the five codes expected below.
  for (int i : {0, 2, 4, 5}) {
    boxes[i]->fake->respond(500);
    boxes[i]->fake->complete(0);
  }
  EXPECT_EQ(listener->codes, (std::vector<int32_t>{0, 500, 500, 500, 500}));
  EXPECT_EQ(manager->queuedRunnerCount(), 0u);
  EXPECT_EQ(manager->currentRunningRunnerCount(), 0);
  // Drops the test's own references. The weak pointer can only expire if the manager, the loader
  // and the fake hold none either.
  boxes.clear();
  EXPECT_TRUE(cancelled.expired()) << "nothing keeps an ended box";
}

}  // namespace
}  // namespace tw
