// The whole cloud job through the program's screens against the stand-in, as a person does it:
// a refused login, the verification picture, a login that survives a restart, browsing past
// the first page, a download opened, a delete in edit mode, uploads through the queue and the
// camera, the album backup twice, and a logout that asks first while an upload runs. Each
// screen is drawn into the build's screens folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "app/album/LocalAlbumManager.h"
#include "app/album/WebViewController.h"
#include "app/drive/CloudAlbumController.h"
#include "app/drive/DriveFixture.h"
#include "app/drive/MoreInfoCell.h"
#include "app/drive/NetBoxFileListTableViewCell.h"
#include "app/drive/NetBoxShowListViewController.h"
#include "app/drive/TabSwitcherViewController.h"
#include "app/drive/UploadHintView.h"
#include "app/drive/UploadListCell.h"
#include "app/drive/UploadManager.h"
#include "app/drive/UploadTaskView.h"
#include "app/shell/SettingMainPageViewController.h"
#include "cloud/task/BpTaskManager.h"
#include "common/tw_base64.h"
#include "common/tw_common.h"
#include "peer/task/TpFile.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/PictureFiles.h"
#include "support/ScopedEnv.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class CloudDriveEndToEndTest : public DriveTest {
 protected:
  static constexpr int kPhotos = 4;

  void SetUp() override {
    realUploads = true;
    realThumbnails = true;
    DriveTest::SetUp();
    if (IsSkipped()) return;
    // The camera: a folder whose newest picture stands in for a shot.
    plat::testing::writeFile(folder / "Camera" / "shot.jpg", plat::testing::jpegBytes(40, 30, 6));
    camera_ = std::make_unique<support::ScopedEnv>("TARNWICK_PLATFORM_CAMERA",
                                                   (folder / "Camera").string());
    // The photo library: photos of different sizes, so no two have the same bytes.
    for (int i = 0; i < kPhotos; ++i) {
      plat::testing::writeFile(folder / "Pictures" / ("IMG_" + std::to_string(i) + ".jpg"),
                               plat::testing::jpegBytes(20 + 2 * i, 14 + i));
    }
  }

  // The album manager over the library, on the loop of the program now running, with its
  // exports and records in the program's store (which the settings' cache clear empties).
  void makeAlbumManager() {
    LocalAlbumManager::Options options;
    options.library =
        std::make_shared<plat::FolderPhotoLibrary>(folder / "Pictures", folder / "Thumbnails");
    options.pauseBeforeLookupSeconds = 0;
    album_ = LocalAlbumManager::create(std::move(options));
    LocalAlbumManager::useInstance(album_);
  }

  void TearDown() override {
    if (app) app->getGlobalUploadManager()->stopAllUpload();
    BpTaskManager::stopAllUploadTask();
    if (harness) harness->settle();
    LocalAlbumManager::useInstance(nullptr);
    album_.reset();
    TpFile::setThumbnailGetter(nullptr);
    DriveTest::TearDown();
    camera_.reset();
  }

  bool settled(NetBoxShowListViewController& list) {
    return waitFor([&] {
      return list.pendingRequest() == 0 && !list.refreshView()->loading() && !list.getIsLoading();
    });
  }
  void tapRow(const std::string& name) {
    ASSERT_TRUE(waitFor([&] { return harness->label(name) != nullptr; })) << name;
    const ui::Rect at = ui::testing::Harness::windowFrame(*harness->label(name));
    harness->tapAt({at.x + at.width / 2, at.y + at.height / 2});
  }
  TabSwitcherViewController* shellOnTop() {
    return dynamic_cast<TabSwitcherViewController*>(nav().topViewController());
  }
  NetBoxShowListViewController& fileList(TabSwitcherViewController& shell) {
    return *dynamic_cast<NetBoxShowListViewController*>(shell.fileList());
  }
  nlohmann::json driveNode(const std::string& path) {
    const auto drive = standin_->get("/_standin/drive?name=" + std::string(kAccount));
    for (const auto& n : drive["nodes"]) {
      if (n["path"] == path) return n;
    }
    return nullptr;
  }
  std::shared_ptr<UploadInfo> localFile(const std::string& name, size_t size) {
    const fs::path path = folder / "Local" / name;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + name[0]) % 251);
    plat::testing::writeFile(path, bytes);
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = path.string();
    info->mCloudPath = "/上传/" + name;
    info->mUserID = BPSystem::getUserId().value_or("");
    info->mFileSize = size;
    info->mCid = tw_common::getCidWithFilePath(path.string()).value_or("");
    return info;
  }
  size_t backedUp(CloudAlbumController& screen) {
    size_t n = 0;
    for (const auto& e : screen.filtItemList()) n += e->mFileItem->mStatus == PhotoStatusBackedUp;
    return n;
  }
  // A new shell from the cloud home's backup button, as a second visit reaches it.
  TabSwitcherViewController* revisit() {
    harness->tap(*harness->button(" 返回"));
    harness->advance(1);
    auto* home = dynamic_cast<NetBoxHomePageViewController*>(nav().topViewController());
    if (!home) return nullptr;
    harness->tap(*home->button(NetBoxHomePageViewController::kBackup));
    harness->advance(0.5);
    return shellOnTop();
  }
  void closeTip(CloudAlbumController& screen) {
    if (screen.tipView() && screen.tipView()->superview()) {
      harness->advance(0.3);
      harness->tap(*screen.tipHideButton());
    }
  }
  // The backup tab of a shell reached from the cloud home, its drive check done.
  CloudAlbumController& openBackupTab(TabSwitcherViewController& shell) {
    harness->tap(*shell.photoBackupButton());
    auto* screen = dynamic_cast<CloudAlbumController*>(shell.photoBackup());
    EXPECT_TRUE(waitFor(
        [&] { return screen->filtItemList().size() == kPhotos && !screen->isCheckingDrive(); }));
    harness->settle();
    return *screen;
  }

  std::unique_ptr<support::ScopedEnv> camera_;
  std::shared_ptr<LocalAlbumManager> album_;
};

TEST_F(CloudDriveEndToEndTest, TheWholeCloudJobThroughTheScreens) {
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/file%02d.txt", i);
    putFile(name, "第" + std::to_string(i) + "个文件\n" + std::string(1000 * (i + 1), 'x'));
  }

  // ----- a wrong password, then the verification picture, then the drive
  start();
  auto* home = openHome();
  ASSERT_NE(home, nullptr);
  shoot("e2e-home");
  harness->tap(*home->button(NetBoxHomePageViewController::kBrowse));
  auto* overlay = home->loginView();
  ASSERT_NE(overlay, nullptr);
  typeInto(*overlay->nameField(), kAccount);
  typeInto(*overlay->passwordField(), "wrong-password");
  harness->tap(*overlay->loginButton());
  ASSERT_TRUE(waitForLoginEnd(*home));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "帐号或密码错误");
  shoot("e2e-login-refused");
  harness->answerAlert(0);
  EXPECT_FALSE(BPSystem::rememberedPassword()) << "a refused password is not remembered";
  EXPECT_FALSE(BPSystem::isLoged());

  knobs({{"need_picture", true}, {"picture_code", "AB12"}});
  typeInto(*overlay->passwordField(), kPassword);
  harness->tap(*overlay->loginButton());
  ASSERT_TRUE(waitFor([&] { return harness->isShowing(*overlay->verifyRow()); }));
  ASSERT_NE(overlay->verifyImage()->image(), nullptr);
  shoot("e2e-login-picture");
  knobs({{"need_picture", false}});
  typeInto(*overlay->codeField(), "AB12");
  harness->pressReturn();
  ASSERT_TRUE(waitForLoginEnd(*home));
  ASSERT_EQ(harness->alert(), nullptr) << harness->alert()->message();
  ASSERT_TRUE(BPSystem::isLoged());
  EXPECT_EQ(BPSystem::rememberedPassword(), std::string(kPassword));

  // ----- a restart: the login survives it
  harness.reset();
  app.reset();
  BPSystem::logout();
  BpFeedBox::instance().setUser(nullptr);
  BpFeedBox::instance().setHobCart(nullptr);
  openStores();
  start();
  makeAlbumManager();
  ASSERT_TRUE(BPSystem::isLoged());
  home = openHome();
  ASSERT_NE(home, nullptr);
  harness->tap(*home->button(NetBoxHomePageViewController::kBrowse));
  harness->advance(0.5);
  TabSwitcherViewController* shell = shellOnTop();
  ASSERT_NE(shell, nullptr) << "signed in, the drive opens at once";

  // ----- browsing past the first 16 items, and a pull-down reload
  auto& list = fileList(*shell);
  ASSERT_TRUE(settled(list));
  auto& table = *list.tableView();
  EXPECT_EQ(list.currentFolder()->mFileList.size(), 16u);
  EXPECT_EQ(table.numberOfRows(0), 17) << "16 items and the load-more row";
  shoot("e2e-list");
  harness->scroll(table, table.maximumContentOffset());
  harness->settle();
  ASSERT_TRUE(settled(list));
  EXPECT_EQ(list.currentFolder()->mFileList.size(), 20u);
  harness->scroll(table, table.maximumContentOffset());
  harness->settle();
  EXPECT_EQ(list.moreInfoCell()->label()->text(), MoreInfoCell::kNoMoreText);
  shoot("e2e-list-end");
  harness->scroll(table, {0, 0});
  harness->scroll(table, {0, -70});
  // The stand-in answers over a real socket: the first page may be in before the scroll has
  // settled.
  EXPECT_TRUE(list.refreshView()->loading() || list.currentFolder()->mFileList.size() == 16u);
  ASSERT_TRUE(settled(list));
  harness->advance(1);
  EXPECT_EQ(list.currentFolder()->mFileList.size(), 16u) << "the reload starts at page 1";

  // ----- a download with its progress, opened
  tapRow("file00.txt");
  harness->settle();
  ASSERT_NE(shell->downloadOverlay(), nullptr);
  EXPECT_TRUE(ui::testing::Harness::isShowing(shell->downloadOverlay()->view()));
  shoot("e2e-download");
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<WebViewController*>(nav().topViewController()); }));
  auto* viewer = dynamic_cast<WebViewController*>(nav().topViewController());
  EXPECT_EQ(viewer->getTitleLayerTitleText(), "file00.txt");
  shoot("e2e-download-opened");
  viewer->exit();
  harness->advance(0.5);
  ASSERT_EQ(shellOnTop(), shell);

  // ----- two files deleted in edit mode
  harness->tap(*list.editWorkButton());
  harness->settle();
  for (int row : {1, 2}) {
    auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(table.cellForRow({0, row}));
    ASSERT_NE(cell, nullptr);
    harness->tap(*cell->selectButton());
  }
  EXPECT_EQ(list.editDeleteButton()->currentTitle(), "删除(2)");
  shoot("e2e-list-editing");
  harness->tap(*list.editDeleteButton());
  ASSERT_NE(harness->alert(), nullptr);
  harness->answerAlert(1);
  ASSERT_TRUE(waitFor([&] { return harness->alert() != nullptr; }));
  EXPECT_EQ(harness->alert()->message(), "删除成功");
  harness->answerAlert(0);
  ASSERT_TRUE(settled(list));
  EXPECT_FALSE(exists("/file01.txt"));
  EXPECT_FALSE(exists("/file02.txt"));
  EXPECT_TRUE(exists("/file03.txt"));

  // ----- three local files and a camera shot through the queue
  auto queue = app->getGlobalUploadManager();
  std::vector<std::shared_ptr<UploadInfo>> locals = {
      localFile("甲.bin", 1500), localFile("乙.bin", 25000), localFile("丙.bin", 70000)};
  queue->uploadFileWithInfo(locals);
  harness->tap(*shell->takePhotoButton());
  harness->advance(1);
  ASSERT_EQ(shellOnTop(), shell) << "the camera screen went with its shot";
  ASSERT_EQ(queue->getUPloadList().size(), 4u);
  auto shot = queue->getUPloadList()[3];
  EXPECT_EQ(shot->mCloudPath.rfind("/手机相册/", 0), 0u);
  if (harness->find<UploadHintView>()) {
    harness->advance(1);
    shoot("e2e-camera-hint");
    harness->tap(*harness->find<UploadHintView>()->closeButton());
  }
  harness->tap(*shell->uploadListButton());
  harness->settle();
  auto* uploads = dynamic_cast<UploadTaskView*>(shell->uploadList());
  ASSERT_NE(uploads, nullptr);
  EXPECT_EQ(uploads->tableView()->numberOfRows(0), 4);
  shoot("e2e-upload-list");
  ASSERT_TRUE(waitFor(
      [&] { return queue->isUploadFinished() && shot->mUploadStatus != UploadStatusPreparing; },
      60));
  for (const auto& item : queue->getUPloadList()) {
    EXPECT_EQ(item->mUploadStatus, UploadStatusFinished) << item->mLocalPath;
  }
  harness->tap(*uploads->rightUpButton());  // a redraw of every row
  harness->tap(*uploads->rightUpButton());
  EXPECT_NE(harness->label("上传成功"), nullptr);
  // The photo's row shows its thumbnail (a picture read from a file), made on the worker.
  auto* shotRow = dynamic_cast<UploadListCell*>(uploads->tableView()->cellForRow({0, 3}));
  ASSERT_NE(shotRow, nullptr);
  EXPECT_TRUE(waitFor([&] {
    auto image = shotRow->fileImage()->image();
    return image && image->name().empty();
  })) << "the photo's row shows its thumbnail";
  shoot("e2e-upload-list-done");
  for (const auto& item : queue->getUPloadList()) {
    SCOPED_TRACE(item->mCloudPath);
    auto node = driveNode(item->mCloudPath);
    ASSERT_FALSE(node.is_null());
    EXPECT_EQ(node.value("size", uint64_t(0)), fs::file_size(item->mLocalPath));
    EXPECT_EQ(node.value("cid", ""), tw_common::getCidWithFilePath(item->mLocalPath).value_or("-"));
  }
  // They appear in the listing with their sizes.
  harness->tap(*shell->fileListButton());
  harness->scroll(table, {0, 0});
  harness->scroll(table, {0, -70});
  ASSERT_TRUE(settled(list));
  harness->advance(1);
  tapRow("上传");
  ASSERT_TRUE(settled(list));
  EXPECT_EQ(list.currentFolder()->mFileList.size(), 3u);
  EXPECT_NE(harness->label("甲.bin"), nullptr);
  EXPECT_NE(harness->label(*tw_common::formatFileSizeToString(70000)), nullptr);
  shoot("e2e-list-uploaded");
  harness->tap(*harness->button(" 返回"));
  harness->settle();

  // ----- the album backup: only the photos the drive lacks, then nothing
  // One photo reached the drive before, exported with its backup record.
  FileItemList listed;
  struct Lister : LocalAlbumDelegate {
    FileItemList* out;
    void arrayOfAllFile(FileItemList files) override { *out = std::move(files); }
  };
  auto lister = std::make_shared<Lister>();
  lister->out = &listed;
  album_->getDataWithObserver(lister);
  ASSERT_TRUE(waitFor([&] { return listed.size() == kPhotos; }));
  album_->getFileImageWithArray({listed[1]}, true);
  ASSERT_TRUE(
      waitFor([&] { return !listed[1]->mFileName.empty() && album_->pendingExports() == 0; }));
  {
    std::ifstream in(listed[1]->mLocalPath, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    standin_->post("/_standin/drive/put", {{"name", kAccount},
                                           {"path", "/手机相册/" + listed[1]->mFileName},
                                           {"data_base64", *tw_base64_encode(bytes)}});
  }
  auto& backup = openBackupTab(*shell);
  EXPECT_EQ(backedUp(backup), 1u);
  shoot("e2e-backup");
  clearLog();
  harness->tap(*backup.backupButton());
  if (backup.tipView() && backup.tipView()->superview()) {
    harness->advance(0.3);
    shoot("e2e-backup-tip");
    harness->tap(*backup.tipHideButton());
  }
  ASSERT_TRUE(waitFor([&] { return backedUp(backup) == kPhotos; }, 60));
  EXPECT_EQ(entries("upload").size(), kPhotos - 1u) << "the photo the drive holds is not sent";
  harness->settle();
  shoot("e2e-backup-done");

  // A second visit, through the cloud home again: everything is backed up, nothing is sent.
  shell = revisit();
  ASSERT_NE(shell, nullptr);
  auto& again = openBackupTab(*shell);
  EXPECT_EQ(backedUp(again), size_t(kPhotos));
  clearLog();
  harness->tap(*again.backupButton());
  harness->advance(1);
  EXPECT_TRUE(entries("commit_req").empty() && entries("upload").empty());

  // ----- the cache cleared in the settings: the backup records go, the photos stay in the
  // drive. A backup of all then finds them there, records them and sends no second copy.
  harness->tap(*shell->settingButton());
  harness->advance(1);
  auto* settings = dynamic_cast<SettingMainPageViewController*>(nav().topViewController());
  ASSERT_NE(settings, nullptr);
  harness->tap(*harness->label("清除本地缓存")->superview());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "是否清空缓存");
  harness->answerAlert(1);
  ASSERT_TRUE(waitFor([&] { return settings->clearingPanel() == nullptr; }));
  EXPECT_FALSE(fs::exists(album_->databasePath()));
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);
  ASSERT_EQ(shellOnTop(), shell);
  shell = revisit();
  ASSERT_NE(shell, nullptr);
  auto& cleared = openBackupTab(*shell);
  EXPECT_EQ(backedUp(cleared), 0u) << "no record says what the drive holds";
  clearLog();
  harness->tap(*cleared.backupButton());
  closeTip(cleared);
  ASSERT_TRUE(waitFor([&] { return backedUp(cleared) == kPhotos && !cleared.coverView(); }, 60));
  EXPECT_TRUE(entries("commit_req").empty() && entries("upload").empty());
  std::map<std::string, int> copies;
  const auto drive = standin_->get("/_standin/drive?name=" + std::string(kAccount));
  for (const auto& n : drive["nodes"]) {
    const std::string path = n["path"];
    if (path.rfind("/手机相册/", 0) == 0 && n.value("type", 0) == 1) ++copies[n.value("cid", "")];
  }
  for (const auto& e : cleared.filtItemList()) {
    EXPECT_EQ(copies[e->mFileItem->mCID], 1) << e->mFileItem->mUrl << " in " << drive.dump();
  }
  for (const auto& [cid, count] : copies) EXPECT_EQ(count, 1) << cid;
  // The records are back: a later visit finds every photo backed up again.
  shell = revisit();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(backedUp(openBackupTab(*shell)), size_t(kPhotos));

  // ----- logout while an upload runs asks first
  knobs({{"rules", {{"upload", {{"hang", true}}}}}});
  queue->uploadFileWithInfo({localFile("丁.bin", 4000)});
  ASSERT_TRUE(waitFor([&] { return !entries("upload").empty(); }));
  harness->tap(*shell->settingButton());
  harness->advance(1);
  ASSERT_NE(dynamic_cast<SettingMainPageViewController*>(nav().topViewController()), nullptr);
  shoot("e2e-settings");
  harness->tap(*harness->label("注销帐号")->superview());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "注销当前用户");
  harness->answerAlert(1);
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr) << "an upload runs: the logout asks";
  EXPECT_EQ(harness->alert()->message(), "注销将取消正在上传的任务,是否确定注销");
  shoot("e2e-logout-question");
  EXPECT_TRUE(BPSystem::isLoged());
  harness->answerAlert(1);
  harness->advance(1);
  EXPECT_FALSE(BPSystem::isLoged());
  EXPECT_TRUE(queue->getUPloadList().empty());
  standin_->post("/_standin/release", nlohmann::json::object());
}

}  // namespace
}  // namespace tw::testing
