/*
 * Checks that BpXmlLoader frames a posted document under the member's session id, reads the framed
 * answer back into a tree, and fails locally when there is no session. The id lives in the shared
 * BpFeedBox, so a test that needs one sets it before calling send, which builds and runs the
 * loader on a fake connection. Local failures arrive only when the loop is run, which leaves room
 * to test a cancel in between.
 */
#include <gtest/gtest.h>

#include "cloud/box/BpFeedBox.h"
#include "cloud/loader/BpXmlFraming.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/loader/FakeUrlLoader.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

const std::string kDoc =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n"
    "<Command type=\"logout_req\">\n<Request userid=\"7\" sessionid=\"DS\"/>\n</Command>\n"
    "</Hobcart>\r\n";

class BpXmlLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual clock is not moved in these tests, so runPending runs posted work without a
    // timeout joining in.
    loop_ = rt::RunLoop::create(std::make_shared<rt::ManualClock>());
    loop_->bindToCurrentThread();
  }
  // The box outlives the test; a session left in it would let the tests that expect none send
  // their command.
  void TearDown() override { BpFeedBox::instance().setUser(nullptr); }

  // Returns the fake so the test can inspect what was sent and play the answer. The loader has
  // already run by then.
  std::shared_ptr<test::FakeUrlLoader> send() {
    auto l = std::make_shared<BpXmlLoader>();
    auto fake = std::make_shared<test::FakeUrlLoader>();
    l->setUrlLoader(fake);
    l->setCacheManager(std::make_shared<test::MemoryCache>());
    l->setUrl("http://127.0.0.1:9/wireless_interface_netdisk?encrypt=1");
    l->setHttpMethodPostWithData(std::vector<uint8_t>(kDoc.begin(), kDoc.end()));
    l->setTarget(nullptr, [this](const BpDataLoaderResult& r) { results_.push_back(r); });
    l->run();
    // Keeps the loader alive after this method returns, for the events and cancels that follow.
    loader_ = l;
    return fake;
  }

  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<BpXmlLoader> loader_;
  std::vector<BpDataLoaderResult> results_;
};

TEST_F(BpXmlLoaderTest, FramesTheDocumentUnderTheMemberSession) {
  auto user = std::make_shared<User>();
  user->mSessionId = "MEMBER";
  BpFeedBox::instance().setUser(user);
  auto fake = send();
  EXPECT_EQ(fake->sent.method, "POST");
  // Present but empty, which differs from a field that was not set: header would return no value
  // for that.
  EXPECT_EQ(fake->header("Accept-Encoding"), "");
  EXPECT_EQ(fake->header("Content-Encoding"), "");
  // The length is that of the framed body, not of the document handed in.
  EXPECT_EQ(fake->header("Content-Length"), std::to_string(fake->sent.body.size()));
  EXPECT_EQ(fake->sent.body.size() % 16, 0u);
  EXPECT_EQ(BpXmlFraming::unframeBody(fake->sent.body, "MEMBER"),
            std::vector<uint8_t>(kDoc.begin(), kDoc.end()));

  // The answer is read under the session id of the moment it arrives.
  const std::string answer =
      R"(<?xml version="1.0" encoding="utf-8"?><Hobcart version="1.0"><Command type="logout_resp" status="200"/></Hobcart>)";
  auto framed =
      *BpXmlFraming::frameBody(std::vector<uint8_t>(answer.begin(), answer.end()), "MEMBER");
  fake->respond(200);
  // The length is passed along because framed bytes may contain zeros, at which a plain C string
  // would end.
  fake->body(std::string_view(reinterpret_cast<const char*>(framed.data()), framed.size()));
  fake->complete(0);
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0].xml());
  EXPECT_EQ(results_[0].xml()->find({"Hobcart", "Command"})->textOr("type"), "logout_resp");
}

TEST_F(BpXmlLoaderTest, WithoutAMemberSessionTheCommandFailsUnsent) {
  auto fake = send();
  EXPECT_EQ(fake->runs, 0) << "nothing goes out";
  EXPECT_TRUE(results_.empty()) << "the failure comes from the loop, after run returned";
  loop_->runPending();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].mErrCode, -1);
  EXPECT_FALSE(results_[0].hasParseResult());
  // The failure has been delivered, so neither the cancel nor another turn of the loop may add a
  // result.
  loader_->cancel();
  loop_->runPending();
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(BpXmlLoaderTest, ACancelBeforeTheLocalFailureSilencesIt) {
  send();
  // The failure is already waiting in the loop at this point, so the cancel has to silence work
  // that was posted earlier.
  loader_->cancel();
  loop_->runPending();
  EXPECT_TRUE(results_.empty());
}

}  // namespace
}  // namespace tw
