#include <gtest/gtest.h>

#include <set>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpFileImpl.h"
#include "cloud/support/CloudStandinTest.h"
#include "cloud/thumb/BpThumbManager.h"
#include "common/fs/BpFileManager.h"

namespace tw {
namespace {

using nlohmann::json;

// A 1x1 PNG.
const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Tokens hold their listener, so the listener keeps only what it saw of them.
struct Icons : IBpIconListenner {
  // The raw pointer is there to compare identity with a token the test itself still holds; it does
  // not keep the token alive.
  struct Call {
    const BpToken* token;
    int32_t code;
    std::string path;
    std::any userData;
  };
  void onThumbCompleted(const std::shared_ptr<BpToken>& token, int32_t code) override {
    calls.push_back({token.get(), code, token->mPath(), token->mUserData()});
  }
  std::vector<Call> calls;
};

class BpThumbManagerStandinTest : public test::CloudStandinTest {
 protected:
  void SetUp() override {
    CloudStandinTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be asked for here;
    // otherwise the sign-in would run all the same.
    if (IsSkipped()) return;
    ASSERT_EQ(signIn(), 0);
    manager_ = std::make_shared<BpThumbManager>();
  }
  // Puts the PNG at `path`, lists its folder and returns the address of the entry with that name,
  // or an empty string if the listing lacks it. "/th/one.png" splits at its last slash into folder
  // "/th" and name "one.png".
  std::string thumbUrl(const std::string& path) {
    standin_->post("/_standin/drive/put",
                   {{"name", "tarnwick"}, {"path", path}, {"data_base64", kPng}});
    const auto slash = path.rfind('/');
    struct L : FileListener {
      std::shared_ptr<BpFileList> list;
      void getUserFileListRet(std::shared_ptr<BpFileList> l, int32_t, const std::any&,
                              uint32_t) override {
        // A null list is turned into an empty one because the wait below ends on a non-null
        // pointer: a failed listing then gives an empty address, not a timeout.
        list = l ? l : std::make_shared<BpFileList>();
      }
    };
    auto l = std::make_shared<L>();
    BpFileImpl::getUserFileListWithOffset("", path.substr(0, slash), 0, {}, l);
    EXPECT_TRUE(waitFor([&] { return l->list != nullptr; }));
    for (auto& f : l->list->mFileList) {
      if (f->mFileName == path.substr(slash + 1)) return f->mThumbUrl;
    }
    return {};
  }
  size_t thumbRequests() { return entries("thumb").size(); }

  std::shared_ptr<BpThumbManager> manager_;
};

// Two requests agree in address and size and so share a task and a path; the third differs in size
// alone and gets its own. Three answers therefore come from two downloads.
TEST_F(BpThumbManagerStandinTest, OneDownloadPerSizedAddress) {
  const std::string url = thumbUrl("/th/one.png");
  ASSERT_FALSE(url.empty());
  auto a = std::make_shared<Icons>(), b = std::make_shared<Icons>(), c = std::make_shared<Icons>();
  auto ta = manager_->loadIcon(url, 101, 1, a);
  auto tb = manager_->loadIcon(url, 101, 2, b);
  auto tc = manager_->loadIcon(url, 102, 3, c);
  ASSERT_TRUE(ta && tb && tc);
  EXPECT_EQ(ta->mTaskId(), tb->mTaskId());
  EXPECT_EQ(ta->mPath(), tb->mPath());
  EXPECT_NE(ta->mPath(), tc->mPath());
  ASSERT_TRUE(waitFor([&] { return a->calls.size() + b->calls.size() + c->calls.size() == 3; }));
  EXPECT_EQ(a->calls[0].token, ta.get());
  EXPECT_EQ(a->calls[0].code, 0);
  EXPECT_EQ(b->calls[0].token, tb.get());
  EXPECT_EQ(std::any_cast<int>(b->calls[0].userData), 2);
  EXPECT_TRUE(BpFileManager::isFileExist(ta->mPath()));
  EXPECT_TRUE(BpFileManager::isFileExist(tc->mPath()));
  EXPECT_EQ(manager_->pendingAddressCount(), 0u);
  auto thumbs = entries("thumb");
  ASSERT_EQ(thumbs.size(), 2u);
  std::set<std::string> sizes{thumbs[0]["query"]["s"], thumbs[1]["query"]["s"]};
  EXPECT_EQ(sizes, (std::set<std::string>{"96X", "180X"}));  // fetched side by side
  // A size of 99 is refused at once: there is no token.
  EXPECT_FALSE(manager_->loadIcon(url, 99, {}, a));
}

TEST_F(BpThumbManagerStandinTest, WithdrawnTokensAndFailures) {
  const std::string url = thumbUrl("/th/two.png");
  knobs({{"rules", {{"thumb", {{"hang", true}}}}}});
  auto a = std::make_shared<Icons>(), b = std::make_shared<Icons>();
  auto ta = manager_->loadIcon(url, 101, {}, a);
  auto tb = manager_->loadIcon(url, 101, {}, b);
  // Waiting for the request to arrive makes sure that the cancel below meets a download already
  // under way.
  ASSERT_TRUE(waitFor([&] { return thumbRequests() == 1; }));
  manager_->cancelLoadIcon(ta);
  EXPECT_EQ(manager_->pendingAddressCount(), 1u);  // one token is still waiting
  knobs({{"rules", {{"thumb", nullptr}}}});
  standin_->post("/_standin/release", json::object());
  ASSERT_TRUE(waitFor([&] { return !b->calls.empty(); }));
  EXPECT_EQ(b->calls[0].code, 0);
  // The shared download has finished by now, so silence here shows that the withdrawn token was
  // really taken off it.
  EXPECT_TRUE(a->calls.empty());

  // Both withdrawn: the download stops and nobody hears of it.
  knobs({{"rules", {{"thumb", {{"hang", true}}}}}});
  // 104 has not been loaded before, so this needs a download of its own, the second request in the
  // log.
  auto tc = manager_->loadIcon(url, 104, {}, a);
  auto td = manager_->loadIcon(url, 104, {}, b);
  ASSERT_TRUE(waitFor([&] { return thumbRequests() == 2; }));
  manager_->cancelLoadIcon(tc);
  manager_->cancelLoadIcon(td);
  manager_->cancelLoadIcon(td);  // unknown by now: nothing happens
  EXPECT_EQ(manager_->pendingAddressCount(), 0u);
  EXPECT_EQ(manager_->queuedRunnerCount(), 0u);
  standin_->post("/_standin/release", json::object());

  // A failing address reaches each token with its code; the next request starts afresh.
  knobs({{"rules", {{"thumb", {{"http_status", 404}, {"times", 1}}}}}});
  auto e = std::make_shared<Icons>();
  // Two tokens with one listener. The rule answers 404 a single time, so two calls with that code
  // mean that both tokens shared the failed download.
  manager_->loadIcon(url, 105, {}, e);
  manager_->loadIcon(url, 105, {}, e);
  ASSERT_TRUE(waitFor([&] { return e->calls.size() == 2; }));
  EXPECT_EQ(e->calls[0].code, 404);
  EXPECT_EQ(e->calls[1].code, 404);
  // A failed download must leave nothing at the token's path that could pass for a picture.
  EXPECT_FALSE(BpFileManager::isFileExist(e->calls[0].path));
  const size_t before = thumbRequests();
  // The rule is used up ("times" is 1), so the same address now succeeds; exactly one more request
  // shows that the failure was not remembered.
  manager_->loadIcon(url, 105, {}, e);
  ASSERT_TRUE(waitFor([&] { return e->calls.size() == 3; }));
  EXPECT_EQ(e->calls[2].code, 0);
  EXPECT_EQ(thumbRequests(), before + 1);
}

TEST_F(BpThumbManagerStandinTest, AtMostEightAtOnce) {
  std::vector<std::string> urls;
  for (int i = 0; i < 10; ++i) urls.push_back(thumbUrl("/th/many" + std::to_string(i) + ".png"));
  knobs({{"rules", {{"thumb", {{"hang", true}}}}}});
  auto l = std::make_shared<Icons>();
  for (auto& u : urls) ASSERT_TRUE(manager_->loadIcon(u, 101, {}, l));
  ASSERT_TRUE(waitFor([&] { return thumbRequests() == 8; }));
  EXPECT_EQ(manager_->currentRunningRunnerCount(), 8);
  knobs({{"rules", {{"thumb", nullptr}}}});
  standin_->post("/_standin/release", json::object());
  ASSERT_TRUE(waitFor([&] { return l->calls.size() == 10; }));
  EXPECT_EQ(thumbRequests(), 10u);
  for (auto& c : l->calls) EXPECT_EQ(c.code, 0) << c.path;
}

}  // namespace
}  // namespace tw
