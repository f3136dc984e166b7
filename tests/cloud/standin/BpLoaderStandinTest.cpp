/*
 * Sends real requests from the loaders and from the request queue to a child service on this
 * machine, and compares what the service logged with what the callbacks received. A test builds a
 * loader with the fixture's helper, runs it, waits until results_ has an entry and then looks up
 * the request in the log by its path. Rules posted beforehand make the service hold requests back
 * or answer under another key, and a release lets the held ones go on.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/box/BpBox.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/cache/BpCacheManager.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/runner/BpBoxManager.h"
#include "cloud/standin/StandinProcess.h"
#include "cloud/support/CloudStandinTest.h"
#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

using nlohmann::json;

// Real loaders over the HTTP client against the stand-in service. The run loop's clock is a
// manual one, so the 16-second watchdog fires when the test says, while the answers arrive in
// real time.
class BpLoaderStandinTest : public test::CloudStandinTest {
 protected:
  template <typename L>
  std::shared_ptr<L> loader(const std::string& url) {
    // The callback writes into the fixture, so a loader must not deliver after the fixture is
    // gone.
    auto l = std::make_shared<L>();
    l->setUrl(url);
    l->setTarget(nullptr, [this](const BpDataLoaderResult& r) { results_.push_back(r); });
    return l;
  }
  // Gives the first logged request with this path, without its query, or null if there was none.
  // Callers check is_object() before they read fields.
  json entryFor(const std::string& path) {
    for (auto& e : standin_->log()) {
      if (e["path"] == path) return e;
    }
    return nullptr;
  }
  size_t heldCount() {
    size_t n = 0;
    // The comparison adds 1 for a request the service is holding back and 0 for any other.
    for (auto& e : standin_->log()) n += e["state"] == "held";
    return n;
  }

  std::vector<BpDataLoaderResult> results_;
};

TEST_F(BpLoaderStandinTest, TheServerSeesTheJoinedAndEncodedAddress) {
  auto l = loader<BpJsonLoader>(BpServerConfig::basicInfoUrl());
  // A space, the separators & = /, one three-byte UTF-8 character and the four marks that stay as
  // they are. So "a b&" becomes "a%20b%26", the character becomes %E4%B8%AD, and -_.~ is
  // unchanged.
  const std::string odd = "a b&=/\xe4\xb8\xad-_.~";
  l->addArgWithKey("userId", odd);
  l->run();
  ASSERT_TRUE(waitFor([&] { return !results_.empty(); }));
  const json e = entryFor("/aboutUser/getBasicInfo");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["target"],
            "/aboutUser/getBasicInfo?&onlyjson=1&type=ipad&userId=a%20b%26%3D%2F%E4%B8%AD-_.~");
  // The service decodes the argument back to the same bytes, so nothing is lost or encoded twice.
  EXPECT_EQ(e["query"]["userId"], odd);
  EXPECT_EQ(results_[0].mErrCode, 0);
  ASSERT_TRUE(results_[0].json());
  EXPECT_TRUE(results_[0].json()->contains("rtn"));
}

TEST_F(BpLoaderStandinTest, AGetCarriesTheCachedDateAndNothingOfAPost) {
  const std::string url = BpServerConfig::checkUrl();
  auto cache = BpCacheManager::defaultManager();
  // The record must be stored under the full address as the loader joins it, with type=ipad before
  // the loader's own argument. Under the bare url its date would not be found for this request.
  const std::string joined = url + "?type=ipad&u=tarnwick";
  ASSERT_TRUE(cache->writeCacheForUrl(joined, std::string("Tue, 01 Dec 2026 10:00:00 GMT"),
                                      std::vector<uint8_t>{'o', 'l', 'd'}, false));
  auto l = loader<BpDataLoader>(url);
  l->addArgWithKey("u", std::string("tarnwick"));
  l->run();
  ASSERT_TRUE(waitFor([&] { return !results_.empty(); }));
  EXPECT_EQ(results_[0].mErrCode, 0);
  const json e = entryFor("/check/");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["target"], "/check/?type=ipad&u=tarnwick");
  std::map<std::string, std::string> headers;
  // Comparing the whole map makes any further header fail the test, such as a Cookie or a
  // Content-Length. The order of the headers does not matter here.
  for (auto& h : e["headers"]) headers[h[0]] = h[1];
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"Host", "127.0.0.1:" + std::to_string(standin_->port())},
                         {"Accept", "*/*"},
                         {"Referer", standin_->base() + "/"},
                         {"If-Modified-Since", "Tue, 01 Dec 2026 10:00:00 GMT"}}));
  // The fresh answer replaced the stored body; the record keeps its first date.
  EXPECT_EQ(cache->getCacheByUrl(joined, false), results_[0].mContent);
  EXPECT_EQ(cache->getDateTimeByUrl(joined, false), "Tue, 01 Dec 2026 10:00:00 GMT");
}

TEST_F(BpLoaderStandinTest, A404WithABodyEndsWithItsStatus) {
  auto l = loader<BpDataLoader>(standin_->base() + "/nowhere");
  l->run();
  ASSERT_TRUE(waitFor([&] { return !results_.empty(); }));
  // The HTTP status becomes the error code, and the body is still handed over with it.
  EXPECT_EQ(results_[0].mErrCode, 404);
  EXPECT_EQ(std::string(results_[0].mContent.begin(), results_[0].mContent.end()),
            "no such path\n");
  EXPECT_EQ(entryFor("/nowhere")["target"], "/nowhere?type=ipad");
}

TEST_F(BpLoaderStandinTest, APortalCommandCarriesExactlyItsHeadersAndFraming) {
  auto user = std::make_shared<User>();
  // The session id and the drive id are expected again in the Cookie header, and must not turn up
  // in the log lines.
  user->mUserId = "1000001";
  user->mSessionId = "NoSuchMemberSession";
  auto cart = std::make_shared<HobCart>();
  cart->mVantorID = "DRIVE1";
  BpFeedBox::instance().setUser(user);
  BpFeedBox::instance().setHobCart(cart);
  std::vector<std::string> logged;
  // Collects the log lines of the whole exchange, so that they can be searched for secrets at the
  // end.
  rt::setLogSink([&](std::string_view line) { logged.emplace_back(line); });
  int expired = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      "app_session_expire", [&](const rt::Notification&) { ++expired; });

  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n"
      "<Command type=\"account_req\">\n<Request userid=\"1000001\" sessionid=\"X\"/>\n"
      "</Command>\n</Hobcart>\r\n";
  auto l = loader<BpXmlLoader>(BpServerConfig::netdiskUrl());
  l->setHttpMethodPostWithData(std::vector<uint8_t>(doc.begin(), doc.end()));
  l->run();
  ASSERT_TRUE(waitFor([&] { return !results_.empty(); }));

  const json e = entryFor("/wireless_interface_netdisk");
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["target"], "/wireless_interface_netdisk?encrypt=1&type=ipad");
  EXPECT_EQ(e["xml"], doc) << "the stand-in's own framing reads our body";
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& h : e["headers"]) headers.emplace_back(h[0], h[1]);
  const std::string host = "127.0.0.1:" + std::to_string(standin_->port());
  const size_t framed = e["body_length"];
  // The body goes out in whole blocks of 16 bytes, so Content-Length has to match this framed
  // length and not the size of the document.
  EXPECT_EQ(framed % 16, 0u);
  // Ours, in our order; the HTTP client adds Host and writes Content-Length itself (after
  // the others), and libcurl adds Accept and a form Content-Type that the service ignores.
  const std::vector<std::pair<std::string, std::string>> ours = {
      {"User-Agent", "Mozilla/4.0"},
      {"Accept-Encoding", ""},
      {"Content-Encoding", ""},
      {"Referer", standin_->base() + "/"},
      {"Cookie", "sessionid=NoSuchMemberSession; vantorid=DRIVE1"}};
  // The loader's own headers are compared with their order. The four others are set aside by name,
  // as their position is not the loader's choice.
  std::vector<std::pair<std::string, std::string>> seen;
  std::map<std::string, std::string> extra;
  for (auto& h : headers) {
    if (h.first == "Host" || h.first == "Content-Length" || h.first == "Accept" ||
        h.first == "Content-Type") {
      extra[h.first] = h.second;
    } else {
      seen.push_back(h);
    }
  }
  EXPECT_EQ(seen, ours);
  EXPECT_EQ(extra["Host"], host);
  EXPECT_EQ(extra["Content-Length"], std::to_string(framed));
  EXPECT_LE(extra.size(), 4u);

  // The unknown session is answered 403, framed under our key: it deciphers, and reading its
  // status raises the expiry notification.
  EXPECT_EQ(results_[0].mErrCode, 0);
  ASSERT_TRUE(results_[0].xml()) << "the answer unframes and parses";
  // This call is what raises the notification, so it has to come before the count is checked.
  EXPECT_EQ(BpBox::getStatusCodeFromParseResult(results_[0]), 403);
  EXPECT_EQ(expired, 1);

  // The sink refers to the local vector, so it is taken off before the lines are read and the
  // vector goes away.
  rt::setLogSink({});
  for (const auto& line : logged) {
    for (const char* secret : {"NoSuchMemberSession", "DRIVE1", "Cookie", "sessionid="}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(BpLoaderStandinTest, AnAnswerUnderAnotherKeyGivesNoParseButItsStatus) {
  auto user = std::make_shared<User>();
  user->mUserId = "1000001";
  user->mSessionId = "NoSuchMemberSession";
  BpFeedBox::instance().setUser(user);
  // Has to be in place before the loader runs, as it changes how the service frames the answer.
  standin_->post("/_standin/knobs", {{"rules", {{"portal", {{"wrong_key", true}}}}}});
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n"
      "<Command type=\"stat_req\">\n<Request userid=\"1000001\" sessionid=\"X\">\n"
      "<node path=\"/a\" />\n</Request>\n</Command>\n</Hobcart>\r\n";
  auto l = loader<BpXmlLoader>(BpServerConfig::netdiskUrl());
  l->setHttpMethodPostWithData(std::vector<uint8_t>(doc.begin(), doc.end()));
  l->run();
  ASSERT_TRUE(waitFor([&] { return !results_.empty(); }));
  // The transfer went well and the raw bytes are kept, but they do not decipher into a document.
  // The status is then -1, which tells this apart from a refusal such as 403.
  EXPECT_EQ(results_[0].mErrCode, 0);
  EXPECT_FALSE(results_[0].mContent.empty());
  EXPECT_FALSE(results_[0].xml());
  EXPECT_EQ(BpBox::getStatusCodeFromParseResult(results_[0]), -1);
}

TEST_F(BpLoaderStandinTest, AServerThatNeverAnswersGivesTheWatchdogCodeOnce) {
  standin_->post("/_standin/knobs", {{"rules", {{"*", {{"hang", true}}}}}});
  auto l = loader<BpDataLoader>(standin_->base() + "/check/");
  l->addArgWithKey("u", std::string("tarnwick"));
  l->run();
  // Waits until the service really holds the request, so that the clock is moved with the request
  // under way.
  ASSERT_TRUE(waitFor([&] { return heldCount() == 1; }));
  // 15.9 seconds give no result yet, and the further 0.1 makes 16.0, when the time-out must fire.
  clock_->advance(15.9);
  loop_->runPending();
  EXPECT_TRUE(results_.empty());
  clock_->advance(0.1);
  loop_->runPending();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, BpDataLoaderResult::BpErrTimeOut);

  // Let the held request go on: its late answer reaches nobody.
  standin_->post("/_standin/release", json::object());
  ASSERT_TRUE(waitFor([&] { return heldCount() == 0; }));
  // Real time for the late answer to arrive; the manual minute after it would set off any timer
  // left behind. Neither may add a second result.
  loop_->runFor(0.2);
  clock_->advance(60);
  loop_->runPending();
  EXPECT_EQ(results_.size(), 1u);
}

// A request box that makes one real request and ends with its code.
class OneShotBox : public BpBox {
 public:
  // The box does not own the vector of codes, so the vector has to outlive the box.
  OneShotBox(std::string url, std::vector<int32_t>* codes) : url_(std::move(url)), codes_(codes) {}
  // The loader is made here and not in the constructor, because shared_from_this() needs a box
  // that a shared pointer already owns. It is handed to the base before the base's start is
  // called.
  bool start() override {
    loader_ = createDataLoader();
    loader_->setUrl(url_);
    loader_->setTarget(shared_from_this(), [this](const BpDataLoaderResult& r) {
      loader_.reset();
      // The code is recorded before the status is set, since the status change can start the next
      // box at once.
      codes_->push_back(r.mErrCode);
      setRunnerStatus(r.mErrCode == 0 ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
    });
    setLoader(loader_);
    return BpBox::start();
  }

 private:
  std::string url_;
  std::vector<int32_t>* codes_;
  std::shared_ptr<BpDataLoader> loader_;
};

TEST_F(BpLoaderStandinTest, SixRequestsAtOnceNeverPutMoreThanFiveAtTheServer) {
  // With every request held, no box can end and free its place, so the limit stays visible for as
  // long as the test looks.
  standin_->post("/_standin/knobs", {{"rules", {{"*", {{"hang", true}}}}}});
  std::vector<int32_t> codes;
  std::vector<std::shared_ptr<OneShotBox>> boxes;
  for (int i = 0; i < 6; ++i) {
    boxes.push_back(std::make_shared<OneShotBox>(standin_->base() + "/unregister/", &codes));
    BpBox::runBox(boxes.back());
  }
  ASSERT_TRUE(waitFor([&] { return heldCount() == 5; }));
  // The sixth box waits on this side: the service has logged five requests, so it was not sent and
  // then held.
  EXPECT_EQ(boxes[5]->getRunnerStatus(), BpRunnerStatusWaiting);
  EXPECT_EQ(standin_->log().size(), 5u);
  EXPECT_EQ(BpBoxManager::defaultManager()->currentRunningRunnerCount(), 5);

  // The rule goes before the release. The other way round, the sixth request, sent once a place is
  // free, could be held as well and the wait for six codes would fail.
  standin_->post("/_standin/knobs", {{"rules", {{"*", nullptr}}}});
  standin_->post("/_standin/release", json::object());
  ASSERT_TRUE(waitFor([&] { return codes.size() == 6; }));
  EXPECT_EQ(codes, std::vector<int32_t>(6, 0));
  EXPECT_EQ(standin_->log().size(), 6u);
  EXPECT_EQ(BpBoxManager::defaultManager()->queuedRunnerCount(), 0u);
}

}  // namespace
}  // namespace tw
