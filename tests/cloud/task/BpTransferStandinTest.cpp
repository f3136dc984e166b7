#include <gtest/gtest.h>

#include <fstream>

#include "cloud/box/BpFeedBox.h"
#include "cloud/file/BpFileImpl.h"
#include "cloud/runner/BpRunnerInfo.h"
#include "cloud/storage/BpStorageLayout.h"
#include "cloud/support/CloudStandinTest.h"
#include "cloud/task/BpDownloader.h"
#include "cloud/task/BpTaskManager.h"
#include "cloud/task/BpUploadTask.h"
#include "common/fs/BpFileManager.h"
#include "common/tw_base64.h"
#include "rt/NotificationCenter.h"
#include "support/FileText.h"

namespace tw {
namespace {

using nlohmann::json;

// Takes both kinds of outcome in one list, in order of arrival. For downloads it also looks the
// record up from inside the callback, because the manager drops it once the download is over.
struct Outcomes : IBpUploadListenner, IBpDownloadListenner {
  void onUploadCompleted(uint32_t id, int32_t code) override { codes.emplace_back(id, code); }
  void onDownloadCompleted(uint32_t id, int32_t code) override {
    codes.emplace_back(id, code);
    recordInsideCallback = BpTaskManager::getDownloadTaskInfo(id) != nullptr;
  }
  std::vector<std::pair<uint32_t, int32_t>> codes;
  bool recordInsideCallback = false;
};

// Fills n bytes with a pattern that starts 7, 138, 18 and repeats every 251 bytes. As 251 is
// prime, the pattern does not line up with power-of-two buffers, so a lost, doubled or shifted
// block shows up in a comparison.
std::string bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

using support::readFile;

class BpTransferStandinTest : public test::CloudStandinTest {
 protected:
  void SetUp() override {
    CloudStandinTest::SetUp();
    // GTEST_SKIP in the base leaves only the base's SetUp, so without this check the sign-in would
    // be tried with no service running.
    if (IsSkipped()) return;
    ASSERT_EQ(signIn(), 0);
    outcomes_ = std::make_shared<Outcomes>();
  }
  void TearDown() override {
    // Finished uploads stay in the manager until stopped, and pending ones still hold timers, so
    // they are cleared while the user is still set; the base then takes the user away.
    BpTaskManager::stopAllUploadTask();
    CloudStandinTest::TearDown();
  }
  // Dereferences the id without a check, so it may be called only after the sign-in in SetUp has
  // succeeded.
  std::string user() { return *BpFeedBox::instance().getUserId(); }
  std::string localFile(const std::string& name, const std::string& content) {
    const std::string path = home() + "/src/" + name;
    // An ofstream makes no folders, so the file has to exist before the content is written.
    BpFileManager::createFile(path);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Gives null for an id the manager does not know. The returned pointer keeps the task alive, so
  // a test can still question it after stopping it.
  std::shared_ptr<BpUploadTask> uploadTask(uint32_t id) {
    return std::dynamic_pointer_cast<BpUploadTask>(
        BpTaskManager::uploadManager()->getTaskByTaskId(id));
  }
  // Moves the clock on by the verdict interval each time the task waits for its next query,
  // until the listener has heard the outcome.
  bool finishUpload(const std::shared_ptr<BpUploadTask>& task) {
    // Each round covers one query, so the bound has to stay above kMaxQueryCount or the test of
    // the endless verdict would give up too early.
    for (int i = 0; i < 200; ++i) {
      if (!waitFor([&] { return !outcomes_->codes.empty() || task->hasPendingQuery(); })) {
        return false;
      }
      if (!outcomes_->codes.empty()) return true;
      clock_->advance(BpUploadTask::kQueryInterval);
      loop_->runPending();  // the query goes out before the task is looked at again
    }
    return false;
  }
  // The download address of a drive file, as the list gives it.
  std::shared_ptr<BpFile> listed(const std::string& folder, const std::string& name) {
    struct L : FileListener {
      std::shared_ptr<BpFileList> list;
      bool done = false;
      void getUserFileListRet(std::shared_ptr<BpFileList> l, int32_t, const std::any&,
                              uint32_t) override {
        list = l, done = true;
      }
    };
    auto l = std::make_shared<L>();
    BpFileImpl::getUserFileListWithOffset(user(), folder, 0, {}, l);
    // ASSERT_TRUE cannot be used in a function that returns a value. A timeout is recorded as a
    // failure here, and the list, still null, ends the function on the next line.
    EXPECT_TRUE(waitFor([&] { return l->done; }));
    if (!l->list) return nullptr;
    for (auto& f : l->list->mFileList) {
      if (f->mFileName == name) return f;
    }
    return nullptr;
  }

  std::shared_ptr<Outcomes> outcomes_;
};

TEST_F(BpTransferStandinTest, UploadsAndWaitsForTheVerdict) {
  const std::string content = bytes(100000);
  const std::string local = localFile("a.bin", content);
  // Neither scripted status, 6 or 1, settles the upload, so the task asks a third time and that
  // answer ends it: mQueryCount is 3 below.
  knobs({{"query_script", {6, 1}}});
  const uint32_t id =
      BpTaskManager::startUploadTaskByFile(local, "/up/a&b.bin", user(), "CID-NOT-SENT", outcomes_);
  auto task = uploadTask(id);
  ASSERT_TRUE(task);
  ASSERT_TRUE(waitFor([&] { return task->getRunnerStatus() == BpRunnerStatusVerifying; }));
  // Progress counts only the body, so it is already 100 while the verdict is still open.
  EXPECT_EQ(BpTaskManager::getUploadTaskInfo(id)->mProgress(), 100);
  // The first query waits its four seconds.
  clock_->advance(3.9);
  loop_->runPending();
  EXPECT_EQ(task->mQueryCount(), 0);
  ASSERT_TRUE(finishUpload(task));
  ASSERT_EQ(outcomes_->codes.size(), 1u);
  EXPECT_EQ(outcomes_->codes[0], std::make_pair(id, 0));
  EXPECT_EQ(task->mQueryCount(), 3);

  // The record stays in the upload manager until it is stopped.
  auto info = BpTaskManager::getUploadTaskInfo(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mStatus, BpRunnerStatusSucceeded);
  EXPECT_EQ(info->mCid(), "CID-NOT-SENT");
  auto done = BpTaskManager::getUploadTaskInfoListForState(48);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 1u);
  // Where no record is in the asked state the lookup gives nothing at all, not an empty list, so
  // callers must test the result before using it.
  EXPECT_FALSE(BpTaskManager::getUploadTaskInfoListForState(BpRunnerStatusPaused));
  EXPECT_EQ(BpTaskManager::getUploadTaskInfoByUser(user(), "/up/a&b.bin"), info);
  BpTaskManager::stopUploadTask(id);
  EXPECT_FALSE(BpTaskManager::getUploadTaskInfo(id));

  auto node = driveNode("/up/a&b.bin");
  ASSERT_FALSE(node.is_null());
  EXPECT_EQ(node["size"], 100000);
  auto commit = entries("commit_req");
  ASSERT_EQ(commit.size(), 1u);
  const std::string xml = commit[0]["xml"];
  // The cid given by the caller stays in the local record, but the commit sends gcid and cid
  // empty. The ampersand of the path is escaped for XML.
  EXPECT_NE(xml.find("path=\"/up/a&amp;b.bin\" gcid=\"\" cid=\"\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("size=\"100000\""), std::string::npos);
  auto body = entries("upload");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body[0]["status"], 200);
  // The whole file travels as a single chunk, so the chunk size equals the file size. The
  // transaction id issued by the commit ties the body and every later query to this upload.
  EXPECT_EQ(body[0]["cookies"]["chunksize"], "100000");
  EXPECT_EQ(body[0]["cookies"]["transactionid"], commit[0]["issued"]["transaction_id"]);
  for (auto& q : entries("query_req")) {
    EXPECT_EQ(q["request"]["transaction_id"], commit[0]["issued"]["transaction_id"]);
  }
  for (auto& e : log()) {
    EXPECT_TRUE(e.value("problems", json::array()).empty()) << e.dump();
  }
}

TEST_F(BpTransferStandinTest, UploadFailuresReachTheListenerOnce) {
  const std::string local = localFile("f.bin", "12345");
  // A status the service reports before the verdict stage reaches the listener unchanged (500,
  // 507, 403), while a failure during the verdict queries is given as -1.
  struct Case {
    json knobs;
    int32_t want;
  } cases[] = {
      {{{"rules", {{"upload", {{"http_status", 500}}}}}}, 500},
      {{{"add_file_status", 507}}, 507},
      {{{"rules", {{"commit_req", {{"command_status", 403}}}}}}, 403},
      {{{"query_script", {3}}}, -1},
      {{{"rules", {{"query_req", {{"wrong_key", true}}}}}}, -1},
  };
  // Counted over all five cases, so the final 1 also shows that the other four failures leave the
  // session alone.
  int expiries = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      "app_session_expire", [&](const rt::Notification&) { ++expiries; });
  for (const auto& c : cases) {
    standin_->post("/_standin/reset", json::object());
    knobs(c.knobs);
    // finishUpload returns as soon as codes holds anything, so an outcome left from the case
    // before would end the wait at once.
    outcomes_->codes.clear();
    const uint32_t id =
        BpTaskManager::startUploadTaskByFile(local, "/fail/f.bin", user(), "", outcomes_);
    auto task = uploadTask(id);
    ASSERT_TRUE(finishUpload(task)) << c.knobs.dump();
    ASSERT_EQ(outcomes_->codes.size(), 1u);
    EXPECT_EQ(outcomes_->codes[0].second, c.want) << c.knobs.dump();
    EXPECT_EQ(task->getRunnerStatus(), BpRunnerStatusFailed);
  }
  EXPECT_EQ(expiries, 1);  // the commit's 403
}

TEST_F(BpTransferStandinTest, AVerdictThatNeverComesEndsAfterTheLastQuery) {
  const std::string local = localFile("slow.bin", "slow");
  // Without a body the upload goes straight to the queries. The script is five entries longer than
  // the limit, so it cannot run out and let another answer end the upload before the task gives up
  // by itself.
  knobs({{"need_upload", false},
         {"query_script", std::vector<int>(BpUploadTask::kMaxQueryCount + 5, 1)}});
  const uint32_t id =
      BpTaskManager::startUploadTaskByFile(local, "/slow/slow.bin", user(), "", outcomes_);
  auto task = uploadTask(id);
  ASSERT_TRUE(finishUpload(task));
  EXPECT_EQ(outcomes_->codes[0].second, -1);
  EXPECT_EQ(task->mQueryCount(), BpUploadTask::kMaxQueryCount);
  // The service's log must agree with the task's own counter, which shows that each counted query
  // was really sent and none followed the last.
  EXPECT_EQ(entries("query_req").size(), size_t{BpUploadTask::kMaxQueryCount});
  EXPECT_EQ(task->getRunnerStatus(), BpRunnerStatusFailed);
}

TEST_F(BpTransferStandinTest, UploadWithoutBodyAndStopBetweenQueries) {
  const std::string local = localFile("held.bin", "abc");
  knobs({{"need_upload", false}});
  const uint32_t id =
      BpTaskManager::startUploadTaskByFile(local, "/nb/held.bin", user(), "", outcomes_);
  auto task = uploadTask(id);
  ASSERT_TRUE(finishUpload(task));
  EXPECT_EQ(outcomes_->codes[0].second, 0);
  EXPECT_TRUE(entries("upload").empty());

  outcomes_->codes.clear();
  // The knob from the first half still holds, so need_upload has to be switched back on
  // explicitly.
  knobs({{"need_upload", true}, {"query_script", {1, 1, 1}}});
  const uint32_t id2 =
      BpTaskManager::startUploadTaskByFile(local, "/nb/held2.bin", user(), "", outcomes_);
  auto task2 = uploadTask(id2);
  ASSERT_TRUE(waitFor([&] { return task2->hasPendingQuery(); }));
  BpTaskManager::stopUploadTask(id2);
  EXPECT_FALSE(task2->hasPendingQuery());
  // The log still contains the queries of the first upload, so the check compares with this count
  // and not with zero. Moving the clock by three intervals, 12 seconds, would make a surviving
  // timer fire.
  const size_t queries = entries("query_req").size();
  clock_->advance(BpUploadTask::kQueryInterval * 3);
  loop_->runPending();
  EXPECT_EQ(entries("query_req").size(), queries);
  // Stopping is silent: the listener hears no outcome for an upload the caller ended.
  EXPECT_TRUE(outcomes_->codes.empty());
}

TEST_F(BpTransferStandinTest, DownloadsIntoTheCacheWithTheSizeChecked) {
  const std::string content = bytes(40000);
  // The pattern holds bytes that are not valid UTF-8, which JSON text cannot carry, so the content
  // is sent as base64.
  standin_->post("/_standin/drive/put",
                 {{"name", "tarnwick"},
                  {"path", "/dl/data.bin"},
                  {"data_base64", tw_base64_encode(std::string_view(content)).value_or("")}});
  auto file = listed("/dl", "data.bin");
  ASSERT_TRUE(file);
  const uint32_t id =
      BpTaskManager::startDownloadTaskByUrl(file->mDownloadUrl, "/dl/data.bin", user(), outcomes_);
  // Taken while the download is still known. The manager forgets the record after the callback,
  // but this pointer keeps it readable for the size checks below.
  auto info = BpTaskManager::getDownloadTaskInfo(id);
  ASSERT_TRUE(info);
  ASSERT_TRUE(waitFor([&] { return !outcomes_->codes.empty(); }));
  EXPECT_EQ(outcomes_->codes[0], std::make_pair(id, 0));
  EXPECT_TRUE(outcomes_->recordInsideCallback);
  EXPECT_FALSE(BpTaskManager::getDownloadTaskInfo(id));
  EXPECT_EQ(info->mFileSize(), 40000u);
  EXPECT_EQ(info->mAllCompletedSize(), 40000u);
  EXPECT_EQ(info->mProgress(), 100);
  const std::string local = BpStorageLayout::manager().getUserFilePath(user(), "/dl/data.bin");
  EXPECT_EQ(readFile(local), content);
  EXPECT_FALSE(BpFileManager::isFileExist(BpDownloader::temporaryPath(local)));

  // A second download to the same place does not replace the file.
  outcomes_->codes.clear();
  // The first download is over, so this one does not join it but fetches the body again and fails
  // only at the final move.
  BpTaskManager::startDownloadTaskByUrl(file->mDownloadUrl, "/dl/data.bin", user(), outcomes_);
  ASSERT_TRUE(waitFor([&] { return !outcomes_->codes.empty(); }));
  EXPECT_EQ(outcomes_->codes[0].second, BpDownloader::kErrMoveFile);
}

TEST_F(BpTransferStandinTest, ABrokenDownloadNeverLandsInPlace) {
  standin_->post("/_standin/drive/put",
                 {{"name", "tarnwick"},
                  {"path", "/bad/x.bin"},
                  {"data_base64", tw_base64_encode(std::string_view(bytes(50000))).value_or("")}});
  auto file = listed("/bad", "x.bin");
  ASSERT_TRUE(file);
  // A cut connection can surface as a negative transport error or as 2002, so both are accepted.
  // An answer without a length is refused with 2000, since the size could not be checked, and an
  // HTTP error status is passed on as it is.
  struct Case {
    json rule;
    std::function<bool(int32_t)> expected;
  } cases[] = {
      {{{"close_mid_body", true}}, [](int32_t c) { return c < 0 || c == 2002; }},
      {{{"no_content_length", true}}, [](int32_t c) { return c == 2000; }},
      {{{"http_status", 404}}, [](int32_t c) { return c == 404; }},
  };
  const std::string local = BpStorageLayout::manager().getUserFilePath(user(), "/bad/x.bin");
  for (const auto& c : cases) {
    knobs({{"rules", {{"download", c.rule}}}});
    outcomes_->codes.clear();
    const uint32_t id =
        BpTaskManager::startDownloadTaskByUrl(file->mDownloadUrl, "/bad/x.bin", user(), outcomes_);
    ASSERT_TRUE(waitFor([&] { return !outcomes_->codes.empty(); })) << c.rule.dump();
    EXPECT_TRUE(c.expected(outcomes_->codes[0].second))
        << c.rule.dump() << " gave " << outcomes_->codes[0].second;
    EXPECT_FALSE(BpFileManager::isFileExist(local)) << c.rule.dump();
    EXPECT_FALSE(BpFileManager::isFileExist(BpDownloader::temporaryPath(local))) << c.rule.dump();
    EXPECT_FALSE(BpTaskManager::getDownloadTaskInfo(id));
  }
  // A drive path that would leave the member's folder is never written.
  outcomes_->codes.clear();
  // A null rule removes the 404 of the last case, so that only the path can make this download
  // fail.
  knobs({{"rules", {{"download", nullptr}}}});
  // The first ".." leads from /bad back to the member's root and the second climbs above it.
  BpTaskManager::startDownloadTaskByUrl(file->mDownloadUrl, "/bad/../../escape", user(), outcomes_);
  ASSERT_TRUE(waitFor([&] { return !outcomes_->codes.empty(); }));
  EXPECT_EQ(outcomes_->codes[0].second, BpDownloader::kErrCreateFile);
}

TEST_F(BpTransferStandinTest, ASecondDownloadOfAPathJoinsTheRunningOne) {
  const std::string content = bytes(70000);
  standin_->post("/_standin/drive/put",
                 {{"name", "tarnwick"},
                  {"path", "/twice/t.bin"},
                  {"data_base64", tw_base64_encode(std::string_view(content)).value_or("")}});
  auto file = listed("/twice", "t.bin");
  ASSERT_TRUE(file);
  // The held answer keeps the first download running, so the second start finds it and gets its
  // id. Both listeners are then told under that one id.
  knobs({{"rules", {{"download", {{"hang", true}}}}}});
  auto other = std::make_shared<Outcomes>();
  const uint32_t first =
      BpTaskManager::startDownloadTaskByUrl(file->mDownloadUrl, "/twice/t.bin", user(), outcomes_);
  const uint32_t second =
      BpTaskManager::startDownloadTaskByUrl(file->mDownloadUrl, "/twice/t.bin", user(), other);
  EXPECT_EQ(second, first);
  // Waits until the request has arrived, so that it is the rule that holds it and the release has
  // something to let go.
  ASSERT_TRUE(waitFor([&] { return entries("download").size() == 1; }));
  knobs({{"rules", {{"download", nullptr}}}});
  standin_->post("/_standin/release", json::object());
  ASSERT_TRUE(waitFor([&] { return !outcomes_->codes.empty() && !other->codes.empty(); }));
  EXPECT_EQ(outcomes_->codes, (std::vector<std::pair<uint32_t, int32_t>>{{first, 0}}));
  EXPECT_EQ(other->codes, (std::vector<std::pair<uint32_t, int32_t>>{{first, 0}}));
  // Still one request after both outcomes: joining shares the running transfer and its file.
  EXPECT_EQ(entries("download").size(), 1u);
  const std::string local = BpStorageLayout::manager().getUserFilePath(user(), "/twice/t.bin");
  EXPECT_EQ(readFile(local), content);
}

TEST_F(BpTransferStandinTest, AtMostThreeUploadBodiesAndVerifyingFreesAPlace) {
  const std::string local = localFile("four.bin", "four");
  knobs({{"rules", {{"upload", {{"hang", true}}}}}});
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(BpTaskManager::startUploadTaskByFile(local, "/four-up/" + std::to_string(i),
                                                       user(), "", outcomes_));
  }
  ASSERT_TRUE(waitFor([&] { return entries("upload").size() == 3; }));
  // The fourth has been accepted and has an id, but it must not send its body while three others
  // are being held.
  EXPECT_EQ(uploadTask(ids[3])->getRunnerStatus(), BpRunnerStatusWaiting);
  // The rule has to go before the release: the fourth body starts only once a place is free, and
  // would otherwise be held in its turn.
  knobs({{"rules", {{"upload", nullptr}}}});
  standin_->post("/_standin/release", json::object());
  // Each body sent leaves its place while the verdict is awaited, so the fourth goes too.
  ASSERT_TRUE(waitFor([&] {
    for (uint32_t id : ids) {
      if (!uploadTask(id)->hasPendingQuery()) return false;
    }
    return true;
  }));
  EXPECT_EQ(BpTaskManager::uploadManager()->currentRunningRunnerCount(), 0);
  for (uint32_t id : ids) ASSERT_TRUE(finishUpload(uploadTask(id)));
  // finishUpload is satisfied by the first outcome in the shared list, so the other three are
  // awaited here. The four queries were scheduled at the same clock time, and a single advance
  // makes them all due.
  ASSERT_TRUE(waitFor([&] { return outcomes_->codes.size() == 4; }));
  for (auto& [id, code] : outcomes_->codes) EXPECT_EQ(code, 0) << id;
}

TEST_F(BpTransferStandinTest, AtMostThreeDownloadsAtOnce) {
  for (int i = 0; i < 4; ++i) {
    standin_->post("/_standin/drive/put", {{"name", "tarnwick"},
                                           {"path", "/four/" + std::to_string(i)},
                                           {"text", "content " + std::to_string(i)}});
  }
  std::vector<std::shared_ptr<BpFile>> files;
  for (int i = 0; i < 4; ++i) files.push_back(listed("/four", std::to_string(i)));
  knobs({{"rules", {{"download", {{"hang", true}}}}}});
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(files[i]);
    BpTaskManager::startDownloadTaskByUrl(files[i]->mDownloadUrl, "/four/" + std::to_string(i),
                                          user(), outcomes_);
  }
  ASSERT_TRUE(waitFor([&] { return entries("download").size() == 3; }));
  auto running = BpTaskManager::getDownloadTaskInfoListForState(BpRunnerStatusRunning);
  auto waiting = BpTaskManager::getDownloadTaskInfoListForState(BpRunnerStatusWaiting);
  ASSERT_TRUE(running && waiting);
  EXPECT_EQ(running->size(), 3u);
  EXPECT_EQ(waiting->size(), 1u);
  knobs({{"rules", {{"download", nullptr}}}});
  standin_->post("/_standin/release", json::object());
  ASSERT_TRUE(waitFor([&] { return outcomes_->codes.size() == 4; }));
  for (auto& [id, code] : outcomes_->codes) EXPECT_EQ(code, 0) << id;
  EXPECT_EQ(entries("download").size(), 4u);  // each started exactly once
  // Unlike uploads, finished downloads leave no record behind, so nothing is found here.
  EXPECT_FALSE(BpTaskManager::getDownloadTaskInfoListForState(0x7f));
}

}  // namespace
}  // namespace tw
