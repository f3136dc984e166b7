#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpFileImpl.h"
#include "cloud/support/CloudStandinTest.h"
#include "rt/NotificationCenter.h"

namespace tw {
namespace {

using nlohmann::json;

// Every callback as (kind, path, code, counts, record).
class RecordingFiles : public FileListener {
 public:
  // One shape for all callbacks: fields that a callback does not carry keep their empty value, and
  // kind tells which one was called.
  struct Call {
    std::string kind;
    std::optional<std::string> path;
    int32_t code = 0;
    int32_t ok = 0, failed = 0;
    std::shared_ptr<BpFile> file;
    std::shared_ptr<BpFileList> list;
    uint32_t taskId = 0;
  };
  void deleteFileRet(std::optional<std::string> p, int32_t c, const std::any&,
                     uint32_t id) override {
    calls.push_back({"rm", p, c, 0, 0, nullptr, nullptr, id});
  }
  void deleteFilesWithPathsRet(std::optional<std::string> p, int32_t c, int32_t ok, int32_t failed,
                               const std::any&, uint32_t id) override {
    calls.push_back({"rms", p, c, ok, failed, nullptr, nullptr, id});
  }
  void moveFileRet(std::optional<std::string> p, int32_t c, const std::any&, uint32_t id) override {
    calls.push_back({"mv", p, c, 0, 0, nullptr, nullptr, id});
  }
  void copyFileRet(std::optional<std::string> p, int32_t c, const std::any&, uint32_t id) override {
    calls.push_back({"cp", p, c, 0, 0, nullptr, nullptr, id});
  }
  void makeDirRet(std::optional<std::string> p, int32_t c, const std::any&, uint32_t id) override {
    calls.push_back({"mkdir", p, c, 0, 0, nullptr, nullptr, id});
  }
  void getFilePropertyRet(std::shared_ptr<BpFile> f, int32_t c, const std::any&,
                          uint32_t id) override {
    calls.push_back({"stat", std::nullopt, c, 0, 0, f, nullptr, id});
  }
  void getUserFileListRet(std::shared_ptr<BpFileList> l, int32_t c, const std::any&,
                          uint32_t id) override {
    calls.push_back({"list", std::nullopt, c, 0, 0, nullptr, l, id});
  }
  std::vector<Call> calls;
};

class BpFileImplStandinTest : public test::CloudStandinTest {
 protected:
  void SetUp() override {
    CloudStandinTest::SetUp();
    // Returning from the base SetUp does not end this one, so a skipped test has to leave here
    // before it tries to sign in.
    if (IsSkipped()) return;
    ASSERT_EQ(signIn(), 0);
    files_ = std::make_shared<RecordingFiles>();
  }
  // Waits for the next callback and hands it over.
  RecordingFiles::Call next() {
    // seen_ counts the calls already handed out. With two taken, the wait is for a third; if that
    // one arrived earlier, it is returned without waiting.
    const size_t n = seen_ + 1;
    EXPECT_TRUE(waitFor([&] { return files_->calls.size() >= n; }));
    // A timeout has already failed the expectation above; the blank call only avoids reading past
    // the end. Its code is 0, so a success check on the code alone would not notice.
    if (files_->calls.size() < n) return {};
    return files_->calls[seen_++];
  }
  // Needs a signed-in user: without one the optional is empty and must not be dereferenced.
  std::string user() { return *BpFeedBox::instance().getUserId(); }

  std::shared_ptr<RecordingFiles> files_;
  size_t seen_ = 0;
};

TEST_F(BpFileImplStandinTest, ListsAFolderPageByPage) {
  for (int i = 0; i < 20; ++i) {
    // The padding makes the order by name equal the order by number, and "hidden.txt" sorts behind
    // them all, on the second page.
    putFile("/pages/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "x");
  }
  putFile("/pages/hidden.txt", "h");
  standin_->post("/_standin/drive/status",
                 {{"name", "tarnwick"}, {"path", "/pages/hidden.txt"}, {"status", 3}});

  // The 21 files fill pages of 16. Page 1 asks from offset 0; page 2 asks from 16 and gets the
  // remaining 5, of which the hidden one is dropped, leaving 4. The folder may be given with or
  // without its final slash.
  BpFeedBox::instance().getUserFileListWithPageNo(user(), "/pages", 1, {}, files_);
  auto p1 = next();
  ASSERT_EQ(p1.code, 0);
  ASSERT_TRUE(p1.list);
  EXPECT_EQ(p1.list->mTotalNum, 21);
  EXPECT_EQ(p1.list->mPageNum, 2);
  EXPECT_EQ(p1.list->mCurReturnNum, 16);
  EXPECT_EQ(p1.list->mFileList.size(), 16u);
  EXPECT_EQ(p1.list->mFileList[0]->mPath, "/pages/");
  EXPECT_EQ(p1.list->mFileList[0]->mFileName, "f00.txt");

  BpFileImpl::getUserFileListWithPageNo(user(), "/pages/", 2, {}, files_);
  auto p2 = next();
  ASSERT_TRUE(p2.list);
  EXPECT_EQ(p2.list->mCurReturnNum, 5);
  EXPECT_EQ(p2.list->mFileList.size(), 4u);  // the hidden file is counted, not listed
  EXPECT_EQ(p2.list->mFileList.back()->mFileName, "f19.txt");

  // Listing by offset asks for everything at once with max -1, so all 21 are counted and 20
  // listed.
  BpFileImpl::getUserFileListWithOffset(user(), "/pages", 0, {}, files_);
  auto all = next();
  ASSERT_TRUE(all.list);
  EXPECT_EQ(all.list->mCurReturnNum, 21);
  EXPECT_EQ(all.list->mFileList.size(), 20u);

  auto lists = entries("list_req");
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0]["request"]["offset"], "0");
  EXPECT_EQ(lists[0]["request"]["max"], "16");
  EXPECT_EQ(lists[1]["request"]["offset"], "16");
  EXPECT_EQ(lists[2]["request"]["max"], "-1");
  for (auto& e : lists) EXPECT_TRUE(e.value("problems", json::array()).empty()) << e.dump();
}

TEST_F(BpFileImplStandinTest, StatMakeDirMoveCopyAndDelete) {
  // The ampersand checks the escaping: it must travel as "&amp;" in the request and come back as a
  // plain "&" in the record.
  putFile("/ops/a&b.txt", "hello");
  BpFileImpl::getFileProperty(user(), "/ops/a&b.txt", {}, files_);
  auto stat = next();
  ASSERT_EQ(stat.code, 0);
  ASSERT_TRUE(stat.file);
  EXPECT_EQ(stat.file->mPath, "/ops/");
  EXPECT_EQ(stat.file->mFileName, "a&b.txt");
  EXPECT_EQ(stat.file->mFileSize, 5u);
  EXPECT_FALSE(stat.file->mNodeId.empty());
  EXPECT_NE(entries("stat_req")[0]["xml"].get<std::string>().find("a&amp;b.txt"),
            std::string::npos);

  BpFileImpl::makeDir(user(), "/ops/sub", {}, files_);
  auto mk = next();
  EXPECT_EQ(mk.kind, "mkdir");
  EXPECT_EQ(mk.code, 0);
  EXPECT_EQ(mk.path, "/ops/sub");
  EXPECT_EQ(driveNode("/ops/sub")["type"], 2);

  BpFileImpl::copyFile(user(), "/ops/a&b.txt", "/ops/sub/c.txt", false, {}, files_);
  EXPECT_EQ(next().code, 0);
  // The copy has just created the target, so a move without overwrite is refused with 2 and the
  // source stays. The same move with overwrite then succeeds and removes it.
  BpFileImpl::moveFile(user(), "/ops/a&b.txt", "/ops/sub/c.txt", false, {}, files_);
  auto refused = next();
  EXPECT_EQ(refused.kind, "mv");
  EXPECT_EQ(refused.code, 2);  // exists, and no overwrite
  BpFileImpl::moveFile(user(), "/ops/a&b.txt", "/ops/sub/c.txt", true, {}, files_);
  EXPECT_EQ(next().code, 0);
  EXPECT_TRUE(driveNode("/ops/a&b.txt").is_null());
  EXPECT_FALSE(driveNode("/ops/sub/c.txt").is_null());
  auto commits = entries("commit_req");
  // Index 1 is the second commit logged, after the one from makeDir. The match is on exact text,
  // including the two spaces before path_dest.
  EXPECT_NE(commits[1]["xml"].get<std::string>().find(
                "path=\"/ops/a&amp;b.txt\"  path_dest=\"/ops/sub/c.txt\" overwrite=\"false\""),
            std::string::npos);

  BpFileImpl::deleteFile(user(), "/ops/sub", 2, {}, files_);
  EXPECT_EQ(next().code, 0);
  EXPECT_TRUE(driveNode("/ops/sub").is_null());
  // A path that no longer exists gives the code 404 and no record.
  BpFileImpl::getFileProperty(user(), "/ops/sub", {}, files_);
  auto gone = next();
  EXPECT_EQ(gone.code, 404);
  EXPECT_FALSE(gone.file);
  for (auto& e : log()) EXPECT_TRUE(e.value("problems", json::array()).empty()) << e.dump();
}

// Two of the three paths exist, so the batch reports 1 for a partial success, with 2 done and 1
// failed. When no path could be deleted the code is 2. A batch has no single path to report.
TEST_F(BpFileImplStandinTest, BatchDeleteCountsEachAction) {
  putFile("/batch/1", "1");
  putFile("/batch/2", "2");
  BpFileImpl::deleteFilesWithPaths({"/batch/1", "/batch/2", "/batch/none"}, {1, 1, 1}, user(), {},
                                   files_);
  auto some = next();
  EXPECT_EQ(some.code, 1);
  EXPECT_EQ(some.ok, 2);
  EXPECT_EQ(some.failed, 1);
  EXPECT_FALSE(some.path);
  // Paths and types are matched by position, so lists of different length are turned down before
  // anything is sent, and the return value is kRefused in place of a task id.
  EXPECT_EQ(BpFileImpl::deleteFilesWithPaths({"/a", "/b"}, {1}, user(), {}, files_),
            BpFileImpl::kRefused);
  BpFileImpl::deleteFilesWithPaths({"/batch/none"}, {2}, user(), {}, files_);
  EXPECT_EQ(next().code, 2);
  EXPECT_EQ(entries("commit_req").size(), 2u);  // the refused batch sent nothing
}

TEST_F(BpFileImplStandinTest, FailuresAlwaysReachTheListener) {
  int expiries = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      "app_session_expire", [&](const rt::Notification&) { ++expiries; });
  // The rule applies once, so only this listing gets the 403. It must produce both the callback
  // and one expiry notification.
  knobs({{"rules", {{"list_req", {{"command_status", 403}, {"times", 1}}}}}});
  BpFileImpl::getUserFileListWithPageNo(user(), "/", 1, {}, files_);
  auto expired = next();
  EXPECT_EQ(expired.code, 403);
  EXPECT_FALSE(expired.list);
  EXPECT_EQ(expiries, 1);

  // The commits report 403 without the notification.
  knobs({{"rules", {{"commit_req", {{"command_status", 403}, {"times", 1}}}}}});
  BpFileImpl::makeDir(user(), "/x403", {}, files_);
  EXPECT_EQ(next().code, 403);
  EXPECT_EQ(expiries, 1);

  // An answer that cannot be read is -1, never 0, for every kind of command.
  knobs({{"rules", {{"portal", {{"wrong_key", true}}}}}});
  BpFileImpl::makeDir(user(), "/unreadable", {}, files_);
  auto mk = next();
  EXPECT_EQ(mk.code, -1);
  EXPECT_FALSE(mk.path);
  BpFileImpl::getFileProperty(user(), "/", {}, files_);
  EXPECT_EQ(next().code, -1);
  // The batch reports 2 here, the same code as when all its actions failed.
  BpFileImpl::deleteFilesWithPaths({"/x"}, {1}, user(), {}, files_);
  EXPECT_EQ(next().code, 2);

  // A commit answer without its action still calls back: a delete of an unknown type sends
  // no action, and the answer then holds none.
  knobs({{"rules", {{"portal", nullptr}}}});
  BpFileImpl::deleteFile(user(), "/whatever", 7, {}, files_);
  auto noAction = next();
  EXPECT_EQ(noAction.kind, "rm");
  EXPECT_EQ(noAction.code, -1);

  // When the HTTP request itself fails, its status is what the listener gets.
  knobs({{"rules", {{"portal", {{"http_status", 500}}}}}});
  BpFileImpl::copyFile(user(), "/a", "/b", true, {}, files_);
  EXPECT_EQ(next().code, 500);
}

// With no member session there is no key to frame a command with: each fails with -1, after
// its task id is handed out, and the portal never hears of it.
TEST_F(BpFileImplStandinTest, WithoutAMemberSessionCommandsFailUnsent) {
  // Read before the user is taken away, because user() cannot answer afterwards.
  const std::string id = user();
  BpFeedBox::instance().setUser(nullptr);
  // Signing in has left entries in the log; they must go, or the check that the portal heard
  // nothing would count them.
  standin_->post("/_standin/log/clear", json::object());
  const uint32_t list = BpFileImpl::getUserFileListWithPageNo(id, "/", 1, {}, files_);
  EXPECT_TRUE(files_->calls.empty()) << "not inside the call that returns the task id";
  auto listed = next();
  EXPECT_EQ(listed.kind, "list");
  EXPECT_EQ(listed.code, -1);
  // The caller already holds the id when the callback comes, so it can match the failure to its
  // command.
  EXPECT_EQ(listed.taskId, list);
  BpFileImpl::makeDir(id, "/unsent", {}, files_);
  EXPECT_EQ(next().code, -1);
  BpFileImpl::getFileProperty(id, "/", {}, files_);
  EXPECT_EQ(next().code, -1);
  EXPECT_TRUE(entries("portal").empty());
}

TEST_F(BpFileImplStandinTest, ACancelledCommandReportsNothing) {
  knobs({{"rules", {{"stat_req", {{"hang", true}}}}}});
  const uint32_t id = BpFileImpl::getFileProperty(user(), "/", {}, files_);
  // The cancel must hit a request that is really under way, so the test waits until the server is
  // holding it.
  ASSERT_TRUE(waitFor([&] {
    auto e = entries("stat_req");
    return !e.empty() && e[0]["state"] == "held";
  }));
  BpFeedBox::instance().cancel(id);
  standin_->post("/_standin/release", json::object());
  // Once the held answer has been let go, a second command follows it. Its callback being the next
  // one shows that the cancelled stat stayed silent, which a mere wait could not prove.
  ASSERT_TRUE(waitFor([&] { return entries("stat_req")[0]["state"] != "held"; }));
  BpFileImpl::makeDir(user(), "/after-cancel", {}, files_);
  auto after = next();
  EXPECT_EQ(after.kind, "mkdir");  // the stat never reported
  EXPECT_GT(after.taskId, id);
}

}  // namespace
}  // namespace tw
