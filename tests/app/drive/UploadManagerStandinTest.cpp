// The upload queue over the real cloud client against the stand-in: files queued through it
// reach the drive with their sizes and content ids, three at a time, and leave nothing behind
// in the client; a stop fails the rest; logout with an upload running asks first.
#include <gtest/gtest.h>

#include <fstream>

#include "app/drive/DriveFixture.h"
#include "app/drive/UploadManager.h"
#include "cloud/task/BpTaskManager.h"
#include "common/tw_common.h"

namespace tw::testing {
namespace {

// The state filter for asking the cloud client about its tasks; the tests expect an empty result
// once no task is left.
constexpr uint32_t kAnyState = 0xffff;

class UploadQueueStandinTest : public DriveTest {
 protected:
  void SetUp() override {
    // The flag is set before the base SetUp runs, so that the base can act on it. A skip inside
    // the base SetUp returns from that function alone, so the check below is needed to keep
    // start() and signIn() from running.
    realUploads = true;
    DriveTest::SetUp();
    if (IsSkipped()) return;
    start();
    signIn();
    queue = app->getGlobalUploadManager();
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when queue is still null. Uploads are stopped and
    // the reference dropped before the base takes the app down, and the files go last.
    if (queue) queue->stopAllUpload();
    BpTaskManager::stopAllUploadTask();
    queue.reset();
    DriveTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
  }
  std::filesystem::path folder() const {
    return std::filesystem::temp_directory_path() / ("tw-queue-" + std::to_string(::getpid()));
  }
  std::shared_ptr<UploadInfo> file(const std::string& name, size_t size) {
    std::filesystem::create_directories(folder());
    auto path = folder() / name;
    std::string bytes(size, '\0');
    // A repeating pattern that starts from the first letter of the name: for "p0.jpg" the bytes
    // begin 112, 243, 123. The files p0 to p4 share that letter, so each is the beginning of the
    // next and they differ in length alone.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + name[0]) % 251);
    // The stream is a temporary, closed at the end of this statement, so the content id below is
    // computed from the complete file.
    std::ofstream(path, std::ios::binary) << bytes;
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = path.string();
    info->mCloudPath = "/手机相册/" + name;
    info->mUserID = BPSystem::getUserId().value_or("");
    info->mCid = tw_common::getCidWithFilePath(path.string()).value_or("");
    return info;
  }
  // Counts the items whose body is still on its way. A checking item keeps the Uploading status
  // but has given up its slot, so counting it would push the total above three.
  static size_t sending(const UploadManager& q) {
    size_t n = 0;
    for (auto& i : q.getUPloadList())
      n += i->mUploadStatus == UploadStatusUploading && !i->mISCHECKING;
    return n;
  }
  // Gives a null JSON value when the drive has no node at that path, which the tests check with
  // is_null().
  nlohmann::json node(const std::string& path) {
    const auto drive = standin_->get("/_standin/drive?name=" + std::string(kAccount));
    for (auto& n : drive["nodes"]) {
      if (n["path"] == path) return n;
    }
    return nullptr;
  }

  std::shared_ptr<UploadManager> queue;
};

TEST_F(UploadQueueStandinTest, QueuedFilesReachTheDriveThreeAtATimeWithTheirSizesAndIds) {
  // Slow bodies, so the sends overlap.
  knobs({{"rules", {{"upload", {{"delay_ms", 400}}}}}});
  std::vector<std::shared_ptr<UploadInfo>> items;
  for (int i = 0; i < 5; ++i)
    items.push_back(file("p" + std::to_string(i) + ".jpg", 20000 + 1000 * i));
  queue->uploadFileWithInfo(items);
  size_t most = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        // Sampled on each poll before the end is tested, so the highest number of overlapping
        // sends is kept.
        most = std::max(most, sending(*queue));
        return queue->isUploadFinished();
      },
      120));
  EXPECT_EQ(most, 3u) << "three send at once, never more";
  for (auto& i : items) {
    SCOPED_TRACE(i->mCloudPath);
    EXPECT_EQ(i->mUploadStatus, UploadStatusFinished);
    EXPECT_EQ(i->mTaskID, -1);
    auto n = node(i->mCloudPath);
    ASSERT_FALSE(n.is_null());
    EXPECT_EQ(n["size"].get<uint64_t>(), std::filesystem::file_size(i->mLocalPath));
    EXPECT_EQ(n["cid"], i->mCid);
  }
  EXPECT_EQ(queue->runningCount(), 0);
  // A finished task is taken out of the client after its report, not during it, so the main loop
  // has to run first.
  harness->settle();
  EXPECT_FALSE(BpTaskManager::getUploadTaskInfoListForState(kAnyState))
      << "finished tasks leave the cloud client's queue";
}

TEST_F(UploadQueueStandinTest, StopAllFailsEveryUnfinishedUploadAndStopsItsTask) {
  knobs({{"rules", {{"upload", {{"hang", true}}}}}});
  std::vector<std::shared_ptr<UploadInfo>> items;
  for (int i = 0; i < 4; ++i) items.push_back(file("s" + std::to_string(i) + ".jpg", 5000));
  queue->uploadFileWithInfo(items);
  // Three hanging requests fill the three slots, which leaves the fourth item waiting without a
  // task.
  ASSERT_TRUE(waitFor([&] { return entries("upload").size() >= 3; }));
  harness->minimize();  // the program resigns active
  for (auto& i : items) EXPECT_EQ(i->mUploadStatus, UploadStatusFailed);
  EXPECT_EQ(queue->runningCount(), 0);
  EXPECT_FALSE(BpTaskManager::getUploadTaskInfoListForState(kAnyState));
  standin_->post("/_standin/release", nlohmann::json::object());
  // The condition is never true, so this runs the loop for its full second and lets answers to the
  // released requests arrive.
  harness->runUntil([] { return false; }, 1);
  for (auto& i : items) EXPECT_EQ(i->mUploadStatus, UploadStatusFailed) << "no late report";
  EXPECT_TRUE(node(items[3]->mCloudPath).is_null());
}

TEST_F(UploadQueueStandinTest, LogoutWithAnUploadRunningAsksFirst) {
  knobs({{"rules", {{"upload", {{"hang", true}}}}}});
  auto item = file("l.jpg", 5000);
  queue->uploadFileWithInfo({item});
  ASSERT_TRUE(waitFor([&] { return !entries("upload").empty(); }));
  app->viewController()->logout();
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "注销将取消正在上传的任务,是否确定注销");
  // Button 1 confirms here, unlike the delete question of the upload list, where button 0 does.
  // The checks below follow without another turn of the loop, so logout must have emptied the
  // queue by then.
  harness->answerAlert(1);
  EXPECT_FALSE(BPSystem::isLoged());
  EXPECT_TRUE(queue->getUPloadList().empty());
  EXPECT_FALSE(BpTaskManager::getUploadTaskInfoListForState(kAnyState));
}

}  // namespace
}  // namespace tw::testing
