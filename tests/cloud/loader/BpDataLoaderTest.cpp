/*
 * Plays scripted connection events against BpDataLoader and its JSON and XML variants and checks
 * the one result each request may hand to its target. A typical test makes a loader on a fake
 * connection, runs it, then sends a head, body pieces and an end, while the callback collects
 * results. Time is a manual clock, so timeouts come about only when a test moves it. The closing
 * test leaves the fixture aside and runs a loader with its own connection on a thread without a
 * run loop, under a runner manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/loader/BpDataLoader.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/loader/FakeUrlLoader.h"
#include "cloud/runner/BpRunner.h"
#include "cloud/runner/BpRunnerManager.h"
#include "rt/Clock.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

using test::FakeUrlLoader;
using test::MemoryCache;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A loader wired to a fake connection, a memory cache and a run loop on a manual clock.
class BpDataLoaderTest : public ::testing::Test {
 protected:
  // The loop has to be bound to this thread before a loader runs: without one the request fails at
  // once, as the last test shows. The cache is new for each test, so its write count starts at 0.
  void SetUp() override {
    clock_ = std::make_shared<rt::ManualClock>();
    loop_ = rt::RunLoop::create(clock_);
    loop_->bindToCurrentThread();
    cache_ = std::make_shared<MemoryCache>();
  }

  // Each call replaces fake_, so after a second make the events go to the newest loader. The fake
  // is set first because settings made on the connection it replaces do not carry over.
  template <typename Loader = BpDataLoader>
  std::shared_ptr<Loader> make(const std::string& url = "http://127.0.0.1:9/a") {
    auto loader = std::make_shared<Loader>();
    fake_ = std::make_shared<FakeUrlLoader>();
    loader->setUrlLoader(fake_);
    loader->setUrl(url);
    loader->setCacheManager(cache_);
    loader->setUserData(std::string("mine"));
    // Once this method returns, no strong reference to the target is left in the test, so target_
    // expires at the moment the loader lets go of it.
    auto target = std::make_shared<int>(0);
    target_ = target;
    loader->setTarget(target, [this](const BpDataLoaderResult& r) { results_.push_back(r); });
    return loader;
  }

  // Moving the clock runs nothing by itself; runPending then fires the timers that have come due.
  void advance(double s) {
    clock_->advance(s);
    loop_->runPending();
  }

  std::shared_ptr<rt::ManualClock> clock_;
  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<MemoryCache> cache_;
  std::shared_ptr<FakeUrlLoader> fake_;
  std::weak_ptr<int> target_;
  std::vector<BpDataLoaderResult> results_;
};

TEST_F(BpDataLoaderTest, DeliversTheBodyOnceAndStoresIt) {
  auto l = make();
  l->run();
  EXPECT_EQ(fake_->runs, 1);
  EXPECT_FALSE(fake_->header("If-Modified-Since")) << "nothing cached yet";
  fake_->respond(200, {{"Last-Modified", "D1"}, {"X-Other", "v"}});
  fake_->body("hel");
  fake_->body("lo");
  // Pieces are gathered until the end of the connection, so nothing may be delivered after the
  // body alone.
  EXPECT_TRUE(results_.empty());
  fake_->complete(0);
  ASSERT_EQ(results_.size(), 1u);
  const auto& r = results_[0];
  EXPECT_EQ(r.mErrCode, 0);
  EXPECT_EQ(r.mContent, bytesOf("hello"));
  EXPECT_EQ(r.mHttpHeaders.at("x-other"), "v") << "looked up in any case";
  EXPECT_EQ(std::any_cast<std::string>(r.mUserData), "mine");
  EXPECT_FALSE(r.hasParseResult()) << "the base loader parses nothing";
  EXPECT_TRUE(target_.expired()) << "the target is let go after delivery";
  // The cache key is the address with its arguments joined, including the type=ipad that nobody
  // set here, followed by 0 for a request without login.
  const std::string joined = "http://127.0.0.1:9/a?type=ipad";
  ASSERT_TRUE(cache_->records.count(joined + "0"));
  EXPECT_EQ(cache_->records[joined + "0"].date, "D1");

  advance(60);  // the watchdog was stopped
  l->cancel();  // a cancel after delivery changes nothing
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(BpDataLoaderTest, AnHttpErrorKeepsItsStatusBodyAndParseButIsNotCached) {
  auto l = make<BpJsonLoader>();
  l->run();
  fake_->respond(404);
  fake_->body(R"({"rtn": 4})");
  // The connection itself ends well here, so the error code can only come from the status 404. The
  // body is still kept and parsed, but it must not replace a good cached answer.
  fake_->complete(0);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, 404);
  EXPECT_EQ(results_[0].mContent, bytesOf(R"({"rtn": 4})"));
  ASSERT_TRUE(results_[0].json());
  EXPECT_EQ((*results_[0].json())["rtn"], 4);
  EXPECT_EQ(cache_->writes, 0);
}

TEST_F(BpDataLoaderTest, AConnectionFailureCarriesItsCodeAndTheBodySoFar) {
  auto l = make();
  l->run();
  fake_->respond(200);
  fake_->body("par");
  // The code of the connection wins over the status 200 that came earlier.
  fake_->complete(-1005);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, -1005);
  EXPECT_EQ(results_[0].mContent, bytesOf("par"));
  EXPECT_EQ(cache_->writes, 0) << "a cut body never comes back as a success";
}

TEST_F(BpDataLoaderTest, TheWatchdogFiresOnceAtSixteenSeconds) {
  auto l = make();
  l->run();
  fake_->respond(200, {{"A", "b"}});
  fake_->body("some");
  // 15.9 seconds is just short of the limit; the next 0.1 brings the total to 16. Pieces that
  // arrive do not have to finish the answer for the timer to keep counting from the start.
  advance(15.9);
  EXPECT_TRUE(results_.empty());
  advance(0.1);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, BpDataLoaderResult::BpErrTimeOut);
  // A timeout drops the head and the body pieces that had already come in; the user data is what
  // the caller still gets back to tell its requests apart.
  EXPECT_TRUE(results_[0].mContent.empty());
  EXPECT_TRUE(results_[0].mHttpHeaders.empty());
  EXPECT_FALSE(results_[0].hasParseResult());
  EXPECT_EQ(std::any_cast<std::string>(results_[0].mUserData), "mine");
  EXPECT_EQ(fake_->cancels, 1);
  // A late end of the connection reaches nobody.
  fake_->complete(0);
  advance(30);
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(cache_->writes, 0);
}

TEST_F(BpDataLoaderTest, A304DeliversTheCachedBodyExactlyOnce) {
  const std::string joined = "http://127.0.0.1:9/j?onlyjson=1&type=ipad";
  // The record is stored under the joined address, where onlyjson comes before type because
  // arguments are ordered by key. A key in another order would not be found and no date would be
  // sent.
  cache_->records[MemoryCache::key(joined, false)] = {"Tue, 01 Dec 2026 10:00:00 GMT",
                                                      bytesOf(R"({"rtn":0,"data":{}})")};
  auto l = make<BpJsonLoader>("http://127.0.0.1:9/j");
  fake_->addArgWithKey("onlyjson", std::string("1"));  // the fake replaced the loader that had it
  l->run();
  EXPECT_EQ(fake_->header("If-Modified-Since"), "Tue, 01 Dec 2026 10:00:00 GMT");
  fake_->respond(304);
  // The result is there right after the head: a 304 has no body to wait for, so the loader answers
  // from the cache and cancels the connection.
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, 0);
  EXPECT_EQ(results_[0].mContent, bytesOf(R"({"rtn":0,"data":{}})"));
  ASSERT_TRUE(results_[0].json());
  EXPECT_EQ(fake_->cancels, 1);
  // Neither the timer at 16 seconds nor the late end of the connection may bring a second result.
  advance(20);
  fake_->complete(0);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(BpDataLoaderTest, PostAnswersStayOutOfTheCache) {
  const std::string joined = "http://127.0.0.1:9/p?type=ipad";
  // This record has the same address as the POST below. The address does not tell one command from
  // another, so using its date or body would mix up their answers.
  cache_->records[MemoryCache::key(joined, false)] = {"D0", bytesOf("another command's answer")};
  auto l = make("http://127.0.0.1:9/p");
  l->setHttpMethodPostWithData(bytesOf("command"));
  l->run();
  EXPECT_FALSE(fake_->header("If-Modified-Since"));
  fake_->respond(200, {{"Last-Modified", "D1"}});
  fake_->body("answer");
  fake_->complete(0);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mContent, bytesOf("answer"));
  EXPECT_EQ(cache_->writes, 0);

  // A 304 to a POST is no answer at all: never another command's body from the cache.
  auto again = make("http://127.0.0.1:9/p");
  again->setHttpMethodPostWithData(bytesOf("command"));
  again->run();
  fake_->respond(304);
  fake_->complete(0);
  ASSERT_EQ(results_.size(), 2u);
  // With no cached body to stand for it, the 304 is passed on as the error code.
  EXPECT_EQ(results_[1].mErrCode, 304);
  EXPECT_TRUE(results_[1].mContent.empty());
  EXPECT_EQ(cache_->writes, 0);
}

// Runs the same two checks for each kind of loader: a length announced in the head, and a length
// that only shows as the pieces arrive.
TEST_F(BpDataLoaderTest, AnswersAboveTheLoadersLimitFail) {
  struct Case {
    const char* what;
    // A function rather than a finished loader, since every request in the loop needs a new loader
    // and a new fake.
    std::function<std::shared_ptr<BpDataLoader>()> make;
    size_t limit;
  } cases[] = {
      {"plain", [this] { return make(); }, BpDataLoader::kMaxAnswerSize},
      {"json", [this] { return make<BpJsonLoader>(); }, BpJsonLoader::kMaxJsonAnswer},
      {"xml", [this] { return make<BpXmlLoader>(); }, BpXmlLoader::kMaxCommandAnswer},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Announced larger: refused at the head.
    results_.clear();
    auto l = c.make();
    EXPECT_EQ(l->maxAnswerSize(), c.limit);
    l->run();
    // One byte over the limit is enough, and no body piece is sent, so the refusal must come from
    // the announced length.
    fake_->respond(200, {{"Content-Length", std::to_string(c.limit + 1)}});
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].mErrCode, BpDataLoaderResult::BpErrAnswerTooLarge);
    EXPECT_EQ(fake_->cancels, 1);

    // Unannounced: refused on the piece that crosses the limit; exactly the limit passes.
    for (size_t extra : {size_t{0}, size_t{1}}) {
      results_.clear();
      auto s = c.make();
      s->run();
      fake_->respond(200);
      const std::string piece(64 * 1024, 'x');
      size_t sent = 0;
      // Sends exactly the limit in pieces of 64 KiB, the last one cut to what remains: a limit of
      // 100 KiB would go out as 64 and then 36. An early refusal ends the loop.
      while (sent < c.limit && results_.empty()) {
        const size_t n = std::min(piece.size(), c.limit - sent);
        fake_->body(std::string_view(piece).substr(0, n));
        sent += n;
      }
      if (extra) fake_->body("y");
      // After a refusal this end must add nothing, so there is one result in both rounds.
      fake_->complete(0);
      ASSERT_EQ(results_.size(), 1u);
      EXPECT_EQ(results_[0].mErrCode, extra ? BpDataLoaderResult::BpErrAnswerTooLarge : 0);
      EXPECT_EQ(results_[0].mContent.size(), extra ? 0 : c.limit);
    }
  }
  // One write for each of the three loaders. The body of x letters is neither JSON nor XML, yet it
  // counts as a success and is stored: a failed parse does not turn into an error code.
  EXPECT_EQ(cache_->writes, 3) << "only the answers of exactly the limit are kept";
}

TEST_F(BpDataLoaderTest, ARefusedCookieFailsTheRequestUnsent) {
  auto l = make();
  // The semicolon would begin a second cookie, so the value is refused when it is added and the
  // failure is reported by run.
  l->addCookieWithKey("nodeid", std::string("N1; sessionid=other"));
  l->run();
  EXPECT_EQ(fake_->runs, 0);
  EXPECT_TRUE(results_.empty());
  // The failure is posted to the loop, so the callback is not called while run is still on the
  // stack.
  loop_->runPending();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, BpUrlLoader::kErrUnsafeFieldValue);
  EXPECT_EQ(cache_->writes, 0);
}

TEST_F(BpDataLoaderTest, ACancelBeforeDeliveryPreventsIt) {
  auto l = make();
  l->run();
  fake_->respond(200);
  l->cancel();
  EXPECT_TRUE(l->isCancelled());
  // The target is released by the cancel itself, without waiting for the connection to end.
  EXPECT_TRUE(target_.expired());
  fake_->body("x");
  fake_->complete(0);
  advance(30);
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(cache_->writes, 0);
}

TEST_F(BpDataLoaderTest, JsonParseNeedsATopLevelObject) {
  BpJsonLoader l;
  EXPECT_EQ(l.urlLoader()->arguments().at("onlyjson"), "1");
  std::string err;
  struct Case {
    const char* body;
    bool parses;
  } cases[] = {{R"({"rtn":0})", true}, {"[1,2]", false},  {"42", false}, {"", false},
               {"<html/>", false},     {"{\"a\":", false}};
  for (auto& c : cases) {
    auto b = bytesOf(c.body);
    // monostate stands for no parse. An array and a bare number are valid JSON but are turned
    // down, because callers look up keys in the result.
    EXPECT_EQ(!std::holds_alternative<std::monostate>(l.parse(b, &err)), c.parses) << c.body;
  }
}

// A box whose loader cannot even start (no run loop on its thread) fails at once, inside its own
// start, and still ends failed and gives its place back.
TEST(BpDataLoaderWithoutLoop, FailsInsideStartAndTheRunnerStillEnds) {
  class OneStep : public BpRunner {
   public:
    bool start() override {
      auto l = std::make_shared<BpDataLoader>();
      l->setCacheManager(std::make_shared<MemoryCache>());
      l->setUrl("http://127.0.0.1:9/never");
      // Runs while start is still active, which is why the status is already failed when
      // startRunner returns.
      l->setTarget(nullptr, [this](const BpDataLoaderResult& r) {
        code = r.mErrCode;
        setRunnerStatus(BpRunnerStatusFailed);
      });
      // The loader is handed over before the base start, as nothing in this method runs it.
      setFuture(l);
      return BpRunner::start();
    }
    int32_t code = 0;
  };
  // A new thread has no run loop, whereas earlier tests may have bound one to the main thread. The
  // join keeps the checks inside the test.
  std::thread([] {
    // With a single place, the second runner can start only if the first one gave its place back.
    auto m = std::make_shared<BpRunnerManager>(1);
    auto r = std::make_shared<OneStep>();
    auto next = std::make_shared<OneStep>();
    m->startRunner(r);
    EXPECT_EQ(r->getRunnerStatus(), BpRunnerStatusFailed);
    EXPECT_EQ(r->code, rt::HttpConnection::kErrorNoRunLoop);
    EXPECT_EQ(m->currentRunningRunnerCount(), 0);
    m->startRunner(next);
    EXPECT_EQ(next->getRunnerStatus(), BpRunnerStatusFailed);
    EXPECT_EQ(m->queuedRunnerCount(), 0u);
  }).join();
}

}  // namespace
}  // namespace tw
