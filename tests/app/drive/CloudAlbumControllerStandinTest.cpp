// The album backup over a folder library, the real upload queue and the cloud client against
// the stand-in: photos the drive already holds are recognised by their content id and backed
// up no second time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/album/LocalAlbumManager.h"
#include "app/drive/CloudAlbumController.h"
#include "app/drive/DriveFixture.h"
#include "app/drive/UploadManager.h"
#include "cloud/task/BpTaskManager.h"
#include "common/tw_base64.h"
#include "common/tw_common.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/PictureFiles.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class CloudAlbumStandinTest : public DriveTest {
 protected:
  void SetUp() override {
    realUploads = true;
    DriveTest::SetUp();
    if (IsSkipped()) return;
    start();
    signIn();
    BPSystem::userDefaults().setObject(CloudAlbumController::tipKey(*BPSystem::getUserId()), true);
    // Photos of different sizes, so that no two have the same bytes.
    for (int i = 0; i < kPhotos; ++i) {
      plat::testing::writeFile(folder / "Pictures" / ("IMG_" + std::to_string(i) + ".jpg"),
                               plat::testing::jpegBytes(16 + 2 * i, 12 + i));
    }
    LocalAlbumManager::Options options;
    options.library =
        std::make_shared<plat::FolderPhotoLibrary>(folder / "Pictures", folder / "Thumbnails");
    options.documentsDir = folder / "Documents";
    options.pauseBeforeLookupSeconds = 0;
    manager = LocalAlbumManager::create(std::move(options));
    LocalAlbumManager::useInstance(manager);
  }
  void TearDown() override {
    if (app) app->getGlobalUploadManager()->stopAllUpload();
    BpTaskManager::stopAllUploadTask();
    album.reset();
    if (harness) harness->settle();
    LocalAlbumManager::useInstance(nullptr);
    manager.reset();
    DriveTest::TearDown();
  }

  // The backup screen on the stack, its drive check done.
  void openBackup() {
    if (album) {
      nav().popToRootViewController(false);
      album.reset();
      harness->settle();
    }
    album = std::make_shared<CloudAlbumController>();
    nav().pushViewController(album, false);
    ASSERT_TRUE(waitFor(
        [&] { return album->filtItemList().size() == kPhotos && !album->isCheckingDrive(); }));
    harness->settle();
  }
  size_t countStatus(int32_t status) {
    size_t n = 0;
    for (const auto& e : album->filtItemList()) n += e->mFileItem->mStatus == status;
    return n;
  }
  size_t uploadsToDrive() { return entries("upload").size(); }

  static constexpr int kPhotos = 5;
  std::shared_ptr<LocalAlbumManager> manager;
  std::shared_ptr<CloudAlbumController> album;
};

TEST_F(CloudAlbumStandinTest, BacksUpOnlyWhatTheDriveLacksAndASecondBackupUploadsNothing) {
  openBackup();
  EXPECT_EQ(countStatus(PhotoStatusBackedUp), 0u);
  // Two photos reach the drive another way: exported with their records, the same bytes put.
  FileItemList early = {album->filtItemList()[0]->mFileItem, album->filtItemList()[3]->mFileItem};
  manager->getFileImageWithArray(early, true);
  // Each photo's result reaches it on the main loop, after the worker counted it done.
  ASSERT_TRUE(waitFor([&] {
    return manager->pendingExports() == 0 && !early[0]->mFileName.empty() &&
           !early[1]->mFileName.empty();
  }));
  for (const auto& p : early) {
    std::ifstream in(p->mLocalPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    standin_->post("/_standin/drive/put", {{"name", kAccount},
                                           {"path", "/手机相册/" + p->mFileName},
                                           {"data_base64", *tw_base64_encode(bytes)}});
  }
  openBackup();
  EXPECT_EQ(countStatus(PhotoStatusBackedUp), 2u);
  EXPECT_EQ(album->filtItemList()[0]->mFileItem->mStatus, PhotoStatusBackedUp);
  EXPECT_EQ(album->filtItemList()[3]->mFileItem->mStatus, PhotoStatusBackedUp);
  shoot("album-backup-before");

  clearLog();
  ASSERT_TRUE(harness->tap(*album->backupButton()));
  ASSERT_TRUE(waitFor([&] { return countStatus(PhotoStatusBackedUp) == kPhotos; }, 60));
  EXPECT_EQ(uploadsToDrive(), kPhotos - 2u);
  EXPECT_TRUE(app->getGlobalUploadManager()->isUploadFinished());
  harness->settle();
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
  shoot("album-backup-done");
  // Each photo is in the drive's photo folder with its own content id.
  const auto drive = standin_->get("/_standin/drive?name=" + std::string(kAccount));
  for (const auto& e : album->filtItemList()) {
    const auto& p = e->mFileItem;
    bool found = false;
    for (const auto& n : drive["nodes"]) {
      if (n["path"] == "/手机相册/" + p->mFileName) {
        found = true;
        EXPECT_EQ(n.value("cid", ""), p->mCID);
        EXPECT_EQ(n.value("size", uint64_t(0)), p->mFileSize);
      }
    }
    EXPECT_TRUE(found) << p->mFileName << " in " << drive.dump();
  }

  // A second visit finds every photo backed up, and a backup then uploads nothing.
  openBackup();
  EXPECT_EQ(countStatus(PhotoStatusBackedUp), size_t(kPhotos));
  clearLog();
  ASSERT_TRUE(harness->tap(*album->backupButton()));
  harness->advance(1);
  EXPECT_EQ(album->coverView(), nullptr);
  EXPECT_TRUE(app->getGlobalUploadManager()->isUploadFinished());
  EXPECT_EQ(entries("commit_req").size() + uploadsToDrive(), 0u);
}

}  // namespace
}  // namespace tw::testing
