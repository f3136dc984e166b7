// One upload against a stub peer on 127.0.0.1: the events and their order, and silence after
// a cancel or a cleared delegate.
#include <gtest/gtest.h>
#include <unistd.h>

#include "peer/action/StubPeer.h"
#include "peer/transfer/TpHTTPFileUploader.h"
#include "peer/transfer/TwoEngines.h"

namespace tw::test {
namespace {

// Each callback becomes one line of text, so a single vector comparison checks contents and order
// together. Progress stays out of the log, which keeps that comparison independent of how many
// reports an upload makes.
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
  // -1 means no progress was reported, which a report of 0 bytes could not be confused with.
  int64_t lastSent = -1;
  int64_t lastTotal = -1;
};

class TpHTTPFileUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = rt::RunLoop::create();
    // The uploader is never handed this loop, yet its callbacks are seen by running it, so the
    // loop is bound to the test thread first.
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
  void TearDown() override {
    // The uploader and the peer go before the last run of the loop, so work they left queued is
    // drained while events_ and the file still exist.
    uploader_.reset();
    peer_->stop();
    loop_->runPending();
    std::filesystem::remove(path_);
  }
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
  ASSERT_TRUE(waitFor(*loop_, [&] {
    // Matches any completion code by its prefix, so a wrong code fails the comparison below at
    // once instead of running into the timeout.
    return !events_->log.empty() && events_->log.back().rfind("complete", 0) == 0;
  }));
  // A refused upload still completes with 0: the refusal is told by the status and the body, not
  // by the completion code.
  EXPECT_EQ(events_->log,
            (std::vector<std::string>{"response 400", "receive 25610", "complete 0"}));
  EXPECT_EQ(events_->lastSent, 70000);
  EXPECT_EQ(events_->lastTotal, 70000);
  ASSERT_EQ(peer_->paths.size(), 1u);
  // The space and the hash reach the peer intact, behind one added slash.
  EXPECT_EQ(peer_->paths[0], "/a b#.jpg");
  EXPECT_EQ(peer_->bodies[0], pattern(70000));
}

TEST_F(TpHTTPFileUploaderTest, NothingFollowsACancelOrAClearedDelegate) {
  peer_->hold = true;
  ASSERT_TRUE(send());
  uploader_->cancel();
  auto second = std::make_shared<TpHTTPFileUploader>(own_);
  second->setMDevice(peer_->card());
  auto secondEvents = std::make_shared<Events>();
  second->setMDelegate(secondEvents);
  ASSERT_TRUE(second->sendFile(path_.string(), "b.jpg", 70000, "127.0.0.1"));
  // The cancelled upload may have reached the peer too, so the count is only a lower bound.
  ASSERT_TRUE(waitFor(*loop_, [&] { return peer_->requestCount() >= 1; }));
  second->setMDelegate(std::weak_ptr<ITpCommunicationListener>());
  peer_->release();
  // Silence cannot be waited for, so the loop runs on a little to give a late callback its chance
  // to show up.
  loop_->runFor(0.1);
  EXPECT_TRUE(events_->log.empty());
  EXPECT_TRUE(secondEvents->log.empty());
}

TEST_F(TpHTTPFileUploaderTest, UnreadableFileDoesNotStart) {
  EXPECT_FALSE(uploader_->sendFile("/nonexistent/file.jpg", "x.jpg", 10, "127.0.0.1"));
  loop_->runFor(0.05);
  EXPECT_TRUE(events_->log.empty());
  EXPECT_EQ(peer_->requestCount(), 0u);
}

}  // namespace
}  // namespace tw::test
