// One upload against a stub peer on 127.0.0.1: the events and their order, and silence after
// a cancel or a cleared delegate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "peer/action/StubPeer.h"
#include "peer/task/TpFile.h"
#include "peer/transfer/TpHTTPFileUploader.h"
#include "peer/transfer/TwoEngines.h"

namespace tw::test {
namespace {

// Records the answer events as text in one list, so a test can compare kinds, values and order in
// a single check. Progress goes to two numbers that each call overwrites, so how many progress
// calls the body took makes no difference to the log.
class Events : public ITpCommunicationListener {
 public:
  void onResponse(int32_t status, const rt::HttpConnection::Headers&) override {
    log.push_back("response " + std::to_string(status));
  }
  void onSent(int64_t, int64_t sent, int64_t total) override {
    lastSent = sent;
    lastTotal = total;
  }
  void onReceive(std::string_view data) override { log.push_back("receive " + std::string(data)); }
  void onComplete(int32_t code) override { log.push_back("complete " + std::to_string(code)); }
  std::vector<std::string> log;
  // -1 stands for no progress reported yet, which a reported 0 could not be told from.
  int64_t lastSent = -1;
  int64_t lastTotal = -1;
};

class TpHTTPFileUploaderTest : public ::testing::Test {
 protected:
  // The loop is bound to the test's thread before the peer and the uploader exist. The file name
  // carries the process id and the test name, so tests running side by side do not write over each
  // other's file.
  void SetUp() override {
    loop_ = rt::RunLoop::create();
    loop_->bindToCurrentThread();
    peer_ = std::make_shared<StubPeer>();
    peer_->start(peer_);
    path_ = std::filesystem::temp_directory_path() /
            ("tw-upload-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    writeFile(path_.string(), pattern(70000));
    own_ = TpPeer::init();
    own_->mPeerId = "0a0000000009";
    uploader_ = std::make_shared<TpHTTPFileUploader>(own_);
    uploader_->setMDevice(peer_->card());
    events_ = std::make_shared<Events>();
    uploader_->setMDelegate(events_);
  }
  // The uploader goes before the peer it talks to, and the loop then runs what either of them left
  // posted, while the loop and the listener still exist.
  void TearDown() override {
    uploader_.reset();
    peer_->stop();
    loop_->runPending();
    std::filesystem::remove(path_);
  }
  // The blank and the '#' cannot stand as they are in a request line: a raw '#' would start a
  // fragment and cut the name to "a b".
  bool send() { return uploader_->sendFile(path_.string(), "a b#.jpg", 70000, "127.0.0.1"); }

  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<StubPeer> peer_;
  std::filesystem::path path_;
  std::shared_ptr<TpPeer> own_;
  std::shared_ptr<TpHTTPFileUploader> uploader_;
  std::shared_ptr<Events> events_;
};

TEST_F(TpHTTPFileUploaderTest, RefusalArrivesAsAnswerThenBodyThenEnd) {
  peer_->status = 400;
  peer_->reply = "25610";
  ASSERT_TRUE(send());
  // rfind with position 0 is a starts-with test, so the wait ends on a completion with any code
  // and a wrong code fails in the comparison below instead of timing out. The empty check comes
  // first because back() needs an element.
  ASSERT_TRUE(waitFor(*loop_, [&] {
    return !events_->log.empty() && events_->log.back().rfind("complete", 0) == 0;
  }));
  // A refusal still completes with 0: the code tells how the exchange ended, and the peer's
  // verdict is only in the status and the body.
  EXPECT_EQ(events_->log,
            (std::vector<std::string>{"response 400", "receive 25610", "complete 0"}));
  EXPECT_EQ(events_->lastSent, 70000);
  EXPECT_EQ(events_->lastTotal, 70000);
  ASSERT_EQ(peer_->paths.size(), 1u);
  EXPECT_EQ(peer_->paths[0], "/a b#.jpg");
  EXPECT_EQ(peer_->bodies[0], pattern(70000));
}

// Two ways to fall silent are tried together: the first upload is cancelled, the second keeps
// running but loses its listener.
TEST_F(TpHTTPFileUploaderTest, NothingFollowsACancelOrAClearedDelegate) {
  // The answer is held back until release(), so the cancel and the clearing both come before it.
  peer_->hold = true;
  ASSERT_TRUE(send());
  uploader_->cancel();
  auto second = std::make_shared<TpHTTPFileUploader>(own_);
  second->setMDevice(peer_->card());
  auto secondEvents = std::make_shared<Events>();
  second->setMDelegate(secondEvents);
  ASSERT_TRUE(second->sendFile(path_.string(), "b.jpg", 70000, "127.0.0.1"));
  ASSERT_TRUE(waitFor(*loop_, [&] { return peer_->requestCount() >= 1; }));
  // secondEvents itself stays alive, so its empty log shows that the uploader stopped calling, not
  // that the listener was gone.
  second->setMDelegate(std::weak_ptr<ITpCommunicationListener>());
  peer_->release();
  // Silence can only be checked by giving late events time to arrive, so the loop runs on for a
  // moment after the release.
  loop_->runFor(0.1);
  EXPECT_TRUE(events_->log.empty());
  EXPECT_TRUE(secondEvents->log.empty());
}

// A small file set to follow another goes once the peer has stored that one (a 200 without a
// stop code), and not otherwise; a large one is not set up so at all.
TEST_F(TpHTTPFileUploaderTest, ASmallFileFollowsOnlyAStoredOne) {
  struct Case {
    const char* what;
    int status;
    const char* reply;
    bool follows;
  };
  const Case cases[] = {
      {"stored", 200, "", true},
      {"stopped by the receiver", 400, "25610", false},
      {"other answer", 500, "", false},
  };
  const auto small = path_.string() + ".small";
  writeFile(small, pattern(3000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One stub serves all the cases; without this the second case would still see "/a.jpg" and
    // "/b.jpg" from the first.
    peer_->paths.clear();
    peer_->status = c.status;
    peer_->reply = c.reply;
    auto first = std::make_shared<TpHTTPFileUploader>(own_);
    first->setMDevice(peer_->card());
    auto firstEvents = std::make_shared<Events>();
    first->setMDelegate(firstEvents);
    first->setFile(TpFile::initWithLocalPath(small, 3000, "a.jpg"));
    ASSERT_TRUE(first->sendFile(small, "a.jpg", 3000, "127.0.0.1"));
    auto second = std::make_shared<TpHTTPFileUploader>(own_);
    second->setMDevice(peer_->card());
    auto secondEvents = std::make_shared<Events>();
    second->setMDelegate(secondEvents);
    // Counts the calls of the callback given to sendFileAfter. It is atomic so that the count
    // holds whichever thread makes the call.
    std::atomic<int> takes{0};
    // True here means only that the second file is lined up: it is returned in all three cases,
    // before the outcome of the first is looked at.
    ASSERT_TRUE(second->sendFileAfter(*first, small, "b.jpg", 3000, "127.0.0.1", [&] {
      ++takes;
      return true;
    }));
    ASSERT_TRUE(waitFor(*loop_, [&] {
      return !firstEvents->log.empty() && firstEvents->log.back().rfind("complete", 0) == 0;
    }));
    if (c.follows) {
      ASSERT_TRUE(waitFor(*loop_, [&] {
        return !secondEvents->log.empty() && secondEvents->log.back().rfind("complete", 0) == 0;
      }));
      EXPECT_EQ(secondEvents->log, (std::vector<std::string>{"response 200", "complete 0"}));
      EXPECT_EQ(secondEvents->lastSent, 3000);
    }
    // Leaves time for a second upload that should not have gone, or a second call of the callback,
    // to show up before the counts are checked.
    loop_->runFor(0.1);
    EXPECT_EQ(takes, c.follows ? 1 : 0);
    const std::vector<std::string> sent = c.follows ? std::vector<std::string>{"/a.jpg", "/b.jpg"}
                                                    : std::vector<std::string>{"/a.jpg"};
    EXPECT_EQ(peer_->paths, sent);
    // A file that does not follow gets no event at all, not even a completion, so whoever lined it
    // up must learn from the first upload's outcome that it never went.
    if (!c.follows) {
      EXPECT_TRUE(secondEvents->log.empty());
    }
  }

  // Large files stream from disk as they go: neither one follows nor is followed.
  peer_->status = 200;
  peer_->reply.clear();
  auto large = std::make_shared<TpHTTPFileUploader>(own_);
  large->setMDevice(peer_->card());
  large->setFile(TpFile::initWithLocalPath(path_.string(), 70000, "c.jpg"));
  ASSERT_TRUE(large->sendFile(path_.string(), "c.jpg", 70000, "127.0.0.1"));
  auto after = std::make_shared<TpHTTPFileUploader>(own_);
  after->setMDevice(peer_->card());
  EXPECT_FALSE(
      after->sendFileAfter(*large, small, "d.jpg", 3000, "127.0.0.1", [] { return true; }));
  uploader_->setFile(TpFile::initWithLocalPath(small, 3000, "e.jpg"));
  ASSERT_TRUE(uploader_->sendFile(small, "e.jpg", 3000, "127.0.0.1"));
  // The other way round: the file ahead is small this time, and the 70000 bytes of the one behind
  // are what rules it out.
  EXPECT_FALSE(after->sendFileAfter(*uploader_, path_.string(), "f.jpg", 70000, "127.0.0.1",
                                    [] { return true; }));
  loop_->runFor(0.1);
  std::filesystem::remove(small);
}

TEST_F(TpHTTPFileUploaderTest, UnreadableFileDoesNotStart) {
  EXPECT_FALSE(uploader_->sendFile("/nonexistent/file.jpg", "x.jpg", 10, "127.0.0.1"));
  // The false return is the whole report of an unreadable file: no completion follows it, and the
  // peer never sees a request.
  loop_->runFor(0.05);
  EXPECT_TRUE(events_->log.empty());
  EXPECT_EQ(peer_->requestCount(), 0u);
}

}  // namespace
}  // namespace tw::test
