/*
 * Drives the whole drive shell through taps and direct calls, with the drive, the download tasks,
 * the network state, the camera and the movie player replaced by members of the test class. A
 * request or download stays open until the test answers it, through drive.answerList() or
 * downloads.end(), so the state in between can be checked. Time passes when the harness is told to
 * advance or settle, and many checks sit just before or just after a 0.3 s delay. The first tests
 * cover tabs and the bar; the later ones follow one file from downloadFile() through the overlay
 * to the screen that opens it.
 */
#include <gtest/gtest.h>

#include "app/album/WTImageAlbum.h"
#include "app/album/WebViewController.h"
#include "app/drive/DriveShellFixture.h"
#include "app/drive/TabSwitcherViewController.h"
#include "app/shell/SettingMainPageViewController.h"
#include "media/JpegEncoder.h"
#include "ui/Application.h"

namespace tw::testing {
namespace {

using ui::testing::Harness;

TEST_F(DriveShellTest, TabScreensAreMadeOnFirstUseKeptAndShownOneAtATimeBelowTheBar) {
  open();
  // The made list stays empty although the file list exists already: it records the other tab
  // screens, in the order of their first use.
  EXPECT_TRUE(made.empty());
  ASSERT_NE(shell->fileList(), nullptr);
  EXPECT_EQ(drive.count("list"), 1u);
  auto* bar = shell->tabBar();
  // The bar's top is at 20 + 412 = 432 and its height 48, so it ends at 480.
  EXPECT_EQ(Harness::windowFrame(*bar), (ui::Rect{0, 20 + 412, 320, 48}));
  EXPECT_TRUE(shell->fileListButton()->isSelected());
  EXPECT_TRUE(Harness::isShowing(shell->fileList()->view()));

  // The request counted above is still open; the rows appear after this answer and the settle()
  // that follows.
  drive.answerList(FakeDriveEngines::page(3, 1, 1));
  harness->settle();
  shoot("list");
  ASSERT_TRUE(harness->tap(*shell->photoBackupButton()));
  harness->advance(0.5);
  shoot("backup");
  ASSERT_TRUE(harness->tap(*shell->uploadListButton()));
  EXPECT_EQ(made, (std::vector<std::string>{"backup", "uploads"}));
  EXPECT_EQ(shell->selectedView(), TabSwitcherViewController::kTabUploadList);
  EXPECT_FALSE(Harness::isShowing(shell->fileList()->view()));
  EXPECT_FALSE(Harness::isShowing(shell->photoBackup()->view()));
  EXPECT_TRUE(Harness::isShowing(shell->uploadList()->view()));
  EXPECT_FALSE(shell->fileListButton()->isSelected());
  EXPECT_TRUE(shell->uploadListButton()->isSelected());
  // The last subview is drawn over the others. A tab screen added on first use must therefore go
  // below the bar, or it would cover the bar and take its taps.
  EXPECT_EQ(shell->view().subviews().back().get(), bar) << "the bar stays on top";

  auto* list = shell->fileList();
  ASSERT_TRUE(harness->tap(*shell->fileListButton()));
  EXPECT_EQ(shell->fileList(), list) << "kept, not made again";
  // Coming back to a kept tab sends no request. The count goes from 1 to 2 at the next tap, made
  // while the tab is already open.
  EXPECT_EQ(drive.count("list"), 1u);
  EXPECT_TRUE(Harness::isShowing(list->view()));
  ASSERT_TRUE(harness->tap(*shell->fileListButton()));  // the open tab again: back to the root
  EXPECT_EQ(drive.count("list"), 2u);
  EXPECT_EQ(drive.requests.back().path, "/");
  EXPECT_EQ(drive.requests.back().page, 1);

  shell->HiddenTabbarView(true);
  EXPECT_FALSE(Harness::isShowing(*bar));
  shell->HiddenTabbarView(false);
  EXPECT_TRUE(Harness::isShowing(*bar));
}

TEST_F(DriveShellTest, TheUploadListShowsTheQueueEachTimeItsTabOrTheShellComesBack) {
  open();
  auto item = std::make_shared<UploadInfo>();
  item->mLocalPath = "/tmp/one.jpg";
  // This item is queued before the upload list exists, so the list has to read the queue when it
  // is made and can't rely on messages alone.
  uploadQueue->uploadFileWithInfo({item});
  shell->gotoPhotoUploadList();
  ASSERT_NE(shell->uploadList(), nullptr);
  EXPECT_EQ(shell->uploadList()->taskList().size(), 1u);

  auto second = std::make_shared<UploadInfo>();
  second->mLocalPath = "/tmp/two.jpg";
  uploadQueue->uploadFileWithInfo({second});
  // Covering the shell and uncovering it again makes it appear a second time with the upload tab
  // still selected, which is the moment the list has to reread the queue.
  nav->pushViewController(std::make_shared<TwoLayerViewController>(), false);
  nav->popViewController(false);
  harness->settle();
  EXPECT_EQ(shell->uploadList()->taskList().size(), 2u) << "refreshed when the shell shows";

  // The same button enters and leaves edit mode, so the bar is checked after both clicks: a bar
  // left hidden would leave the user without tabs.
  shell->uploadList()->onRightUpButtonClick();  // edit mode
  EXPECT_FALSE(Harness::isShowing(*shell->tabBar()));
  shell->uploadList()->onRightUpButtonClick();
  EXPECT_TRUE(Harness::isShowing(*shell->tabBar()));
  shoot("upload-list");
}

TEST_F(DriveShellTest, TheFileListHandsTappedFilesToTheShellAndSendsThroughTheChooser) {
  open();
  auto page = FakeDriveEngines::page(2, 1);
  // The files need an address here, because downloadFile() ignores one whose address is empty. The
  // tests below do not let the address be fetched, since the download engine is a fake.
  for (auto& f : page->mFileList) f->mDownloadUrl = "http://127.0.0.1:1/" + f->mFileName;
  drive.answerList(page);
  harness->settle();
  auto* row = harness->label("f00.txt");
  ASSERT_NE(row, nullptr);
  const ui::Rect at = Harness::windowFrame(*row);
  harness->tapAt({at.x + at.width / 2, at.y + at.height / 2});
  // The overlay is up at once, but the task is made 0.3 s later; 0.31 s is just past that.
  harness->advance(0.31);
  ASSERT_NE(shell->downloadOverlay(), nullptr);
  ASSERT_EQ(downloads.tasks.size(), 1u);
  EXPECT_EQ(downloads.tasks.begin()->second.cloudPath, "/f00.txt");
  // The overlay is closed first so that the edit mode below starts from a plain list with its bar
  // showing.
  ASSERT_TRUE(harness->tap(*shell->downloadOverlay()->cancelButton()));

  auto* list = shell->fileList();
  list->changeTableViewState();
  EXPECT_FALSE(Harness::isShowing(*shell->tabBar())) << "the edit bar takes its place";
  // Selects the second of the two rows, f01.txt, so a send that took the first row or the whole
  // page would be noticed.
  list->TableViewCellChangeSelectState(true, page->mFileList[1]);
  list->editSend();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->mFileName, "f01.txt");
  list->changeTableViewState();
  EXPECT_TRUE(Harness::isShowing(*shell->tabBar()));
}

// A table of network state, camera and answer. With state 2 the question comes before the camera
// is looked for: in the third row the user agrees first and is then told that there is no camera.
// With state 1 there is no question, so the alert or the photo follows the tap directly.
TEST_F(DriveShellTest, TheCameraTabAsksOnAMobileNetworkAndSaysWhenThereIsNoCamera) {
  open();
  struct Case {
    int32_t net;
    bool camera;
    // The value is a button index in the alert: 0 is "否" and 1 is "是".
    int answer;  // to the mobile-network question; -1 when none is expected
    int photos;
    const char* alert;  // what is up afterwards
  } cases[] = {
      {2, true, 0, 0, nullptr},         {2, true, 1, 1, nullptr},
      {2, false, 1, 0, "设备不能拍照"}, {1, false, -1, 0, "设备不能拍照"},
      {1, true, -1, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.net << " " << c.camera << " " << c.answer);
    // Set after the shell is open and changed for each row, so the shell has to ask for the
    // network state and the camera at the tap and can't keep what it read at start.
    netStatus = c.net;
    cameraAvailable = c.camera;
    // Back to zero so that the count belongs to this row alone.
    photosTaken = 0;
    ASSERT_TRUE(harness->tap(*shell->takePhotoButton()));
    harness->settle();
    if (c.answer >= 0) {
      ASSERT_NE(harness->alert(), nullptr);
      EXPECT_EQ(harness->alert()->message(), "当前为非WiFi网络，是否继续拍照上传？");
      EXPECT_EQ(harness->alert()->buttonTitles(), (std::vector<std::string>{"否", "是"}));
      harness->answerAlert(c.answer);
      harness->settle();
    }
    EXPECT_EQ(photosTaken, c.photos);
    if (c.alert) {
      ASSERT_NE(harness->alert(), nullptr);
      EXPECT_EQ(harness->alert()->message(), c.alert);
      EXPECT_EQ(harness->alert()->tag(), TabSwitcherViewController::kAlertNoCamera);
      // Closes the alert, or it would still be up when the next row taps the tab.
      harness->answerAlert(0);
    } else {
      EXPECT_EQ(harness->alert(), nullptr);
    }
    // The camera button starts an action and is no tab of its own: whatever the outcome, the file
    // list stays selected.
    EXPECT_EQ(shell->selectedView(), TabSwitcherViewController::kTabFileList);
  }
}

TEST_F(DriveShellTest, TheSettingsTabPushesTheSettingsScreen) {
  open();
  ASSERT_TRUE(harness->tap(*shell->settingButton()));
  harness->advance(0.5);
  EXPECT_NE(dynamic_cast<SettingMainPageViewController*>(top()), nullptr);
}

TEST_F(DriveShellTest, AfterAMemoryWarningTheShellComesBackOnTheTabThatWasOpen) {
  open();
  shell->gotoPhotoBackup();
  // The warning is meant for a shell that is covered; this push hides it first.
  nav->pushViewController(std::make_shared<TwoLayerViewController>(), false);
  harness->settle();
  ui::Application::shared().memoryWarning();
  EXPECT_EQ(shell->photoBackup(), nullptr) << "the hidden shell let its screens go";
  nav->popViewController(false);
  harness->settle();
  // The shell keeps the number of the selected tab although the screen is gone, and makes that one
  // screen again when it reappears. This is a new object, so a pointer taken before the warning
  // must not be used here.
  ASSERT_NE(shell->photoBackup(), nullptr);
  EXPECT_TRUE(Harness::isShowing(shell->photoBackup()->view()));
  EXPECT_TRUE(shell->photoBackupButton()->isSelected());
  EXPECT_EQ(shell->fileList(), nullptr) << "the other tabs wait for their first use again";
}

// ----- opening drive files

TEST_F(DriveShellTest, ALocalCopyOpensAtOnceByTypeAndAFileWithoutAddressOpensNothing) {
  open();
  auto photo = driveFile("/pics/", "p.jpg");
  const std::string local = localCopy("/pics/p.jpg");
  std::filesystem::create_directories(std::filesystem::path(local).parent_path());
  {
    // A real picture is encoded so that the album has a readable JPEG to open.
    auto bitmap = media::Bitmap::create(8, 8);
    bitmap->fill(10, 200, 10, 255);
    ASSERT_EQ(media::JpegEncoder::encodeToFile(*bitmap, local), media::ImageError::kNone);
  }
  // The local copy exists by now, yet the empty address still stops the call. The address is
  // therefore checked before the local copy is looked for.
  shell->downloadFile(driveFile("/pics/", "p.jpg", ""));
  // A full second is well past the 0.3 s delay, so a late start or a late screen would show up
  // here.
  harness->advance(1);
  EXPECT_EQ(top(), shell.get());
  shell->downloadFile(photo);
  harness->advance(0.5);
  EXPECT_TRUE(downloads.tasks.empty());
  EXPECT_EQ(shell->downloadOverlay(), nullptr) << "no overlay for a local copy";
  // The type decides the screen: a .jpg opens in the album, while the tests below see .txt in the
  // web viewer and .mp4 in the movie player.
  auto* album = dynamic_cast<WTImageAlbum*>(top());
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(album->getTitleLayerTitleText(), "p.jpg");
  EXPECT_EQ(album->imageLocalPathList(), std::vector<std::string>{local});
}

// Follows one download through its steps: the overlay first, the task 0.3 s later, then progress
// read at intervals, and the viewer once the task has ended with code 0 and its file is on disk.
TEST_F(DriveShellTest, ADownloadStartsAfterTheOverlayShowsFollowsItsProgressAndOpensTheFile) {
  open();
  auto text = driveFile("/docs/", "notes.txt", "http://127.0.0.1:1/notes");
  shell->downloadFile(text);
  harness->settle();
  auto* overlay = shell->downloadOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_TRUE(Harness::isShowing(overlay->view()));
  EXPECT_TRUE(downloads.tasks.empty()) << "the start waits 0.3 s";
  harness->advance(0.31);
  ASSERT_EQ(downloads.tasks.size(), 1u);
  const uint32_t id = downloads.tasks.begin()->first;
  EXPECT_EQ(downloads.tasks[id].url, "http://127.0.0.1:1/notes");
  EXPECT_EQ(downloads.tasks[id].cloudPath, "/docs/notes.txt");
  EXPECT_EQ(downloads.tasks[id].userId, "u1");
  EXPECT_EQ(overlay->label()->text(), "正在读取notes.txt");

  // Progress is set in percent on the task's own record and nobody is told. The shell finds it at
  // its next poll and turns 40 into 0.4 for the bar.
  downloads.tasks[id].info->setMProgress(40);
  // 0.2 s falls short of the next poll; the further 0.15 s makes 0.35 s and passes it.
  harness->advance(0.2);
  EXPECT_EQ(overlay->progressView()->progress(), 0) << "polled every 0.3 s";
  harness->advance(0.15);
  EXPECT_DOUBLE_EQ(overlay->progressView()->progress(), 0.4);
  shoot("download");

  // The fake ends the task with code 0 and writes the text to the local path, so the viewer has a
  // file to load.
  downloads.end(id, 0, localCopy("/docs/notes.txt"), "第一行\n");
  harness->advance(0.5);
  EXPECT_FALSE(Harness::isShowing(overlay->view()));
  auto* viewer = dynamic_cast<WebViewController*>(top());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->getTitleLayerTitleText(), "notes.txt");
}

TEST_F(DriveShellTest, TheOverlayAndTheViewerShowNamesWithoutLineBreaksOrDirectionOverrides) {
  open();
  // U+202E makes the text after it run from right to left, which can disguise an extension. The
  // escape takes exactly four hex digits, so the letters "txt" after it belong to the name.
  const std::string name = "notes\n\u202Etxt.exe.txt";
  shell->downloadFile(driveFile("/docs/", name, "http://127.0.0.1:1/notes"));
  harness->advance(0.31);
  auto* overlay = shell->downloadOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->label()->text(), "正在读取notes\uFFFD\uFFFDtxt.exe.txt");
  ASSERT_EQ(downloads.tasks.size(), 1u);
  const uint32_t id = downloads.tasks.begin()->first;
  // The local path keeps the raw name. The replacement by U+FFFD, one for the line break and one
  // for the override, concerns the shown text and must not reach the path, or the file would not
  // be found.
  downloads.end(id, 0, localCopy("/docs/" + name), "text\n");
  harness->advance(0.5);
  auto* viewer = dynamic_cast<WebViewController*>(top());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->getTitleLayerTitleText(), "notes\uFFFD\uFFFDtxt.exe.txt");
}

TEST_F(DriveShellTest, ACancelBeforeTheDelayedStartDropsTheStart) {
  open();
  shell->downloadFile(driveFile("/docs/", "a.txt"));
  // 0.1 s is inside the 0.3 s wait: the overlay is up and the task does not exist yet.
  harness->advance(0.1);
  ASSERT_NE(shell->downloadOverlay(), nullptr);
  ASSERT_TRUE(harness->tap(*shell->downloadOverlay()->cancelButton()));
  EXPECT_FALSE(Harness::isShowing(shell->downloadOverlay()->view()));
  // Long past the moment the start was due, so a start that was merely postponed would be caught.
  harness->advance(2);
  EXPECT_TRUE(downloads.tasks.empty()) << "no download runs unseen after a cancel";
  EXPECT_EQ(top(), shell.get());
}

TEST_F(DriveShellTest, ACancelDuringTheDownloadStopsItsTask) {
  open();
  shell->downloadFile(driveFile("/docs/", "a.txt"));
  harness->advance(0.4);
  ASSERT_EQ(downloads.tasks.size(), 1u);
  const uint32_t id = downloads.tasks.begin()->first;
  ASSERT_TRUE(harness->tap(*shell->downloadOverlay()->cancelButton()));
  // The task with this id has to be stopped as well as the overlay hidden; otherwise the transfer
  // would go on and its end could open a file the user gave up.
  EXPECT_EQ(downloads.stops, std::vector<uint32_t>{id});
  EXPECT_FALSE(Harness::isShowing(shell->downloadOverlay()->view()));
  harness->advance(1);
  EXPECT_EQ(top(), shell.get());
}

TEST_F(DriveShellTest, ASecondFileTakesTheOverlayFromTheFirstAndStopsItsDownload) {
  open();
  shell->downloadFile(driveFile("/docs/", "a.txt"));
  harness->advance(0.31);
  ASSERT_EQ(downloads.tasks.size(), 1u);
  const uint32_t first = downloads.tasks.begin()->first;
  shell->downloadFile(driveFile("/docs/", "b.txt"));
  // The first task is stopped inside the second call, before the second file's own 0.3 s wait
  // begins. The two share one overlay, so a first download left running would write its progress
  // into the wrong file's bar.
  EXPECT_EQ(downloads.stops, std::vector<uint32_t>{first});
  harness->advance(0.31);
  ASSERT_EQ(downloads.tasks.size(), 1u);
  EXPECT_EQ(downloads.tasks.begin()->second.cloudPath, "/docs/b.txt");
}

// Failures come in two kinds. A task that ends with a bad code fails after its start; a path that
// climbs out is refused before a task is made. In "/docs/../../" the first ".." undoes "docs" and
// the second leaves the folder, so looking at the start of the path isn't enough. The name counts
// too, as the last row shows. Both kinds end in the same alert.
TEST_F(DriveShellTest, AFailedDownloadOrAPathOutsideTheMembersFolderSaysDownloadFailed) {
  open();
  struct Case {
    std::string folder, name;
    int32_t code;  // the download's end; 0 with no record left counts as failed too
    bool starts;
  } cases[] = {
      {"/docs/", "a.txt", 404, true},      {"/docs/", "a.txt", 2000, true},
      {"/../../", "escape.txt", 0, false}, {"/docs/../../", "escape.txt", 0, false},
      {"/docs/", "..", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + c.name);
    // Clears what earlier rows left, so that the size check and begin() below refer to this row's
    // task.
    downloads.tasks.clear();
    shell->downloadFile(driveFile(c.folder, c.name));
    harness->advance(0.31);
    EXPECT_EQ(downloads.tasks.size(), c.starts ? 1u : 0u);
    if (c.starts) downloads.end(downloads.tasks.begin()->first, c.code);
    harness->settle();
    ASSERT_NE(harness->alert(), nullptr);
    EXPECT_EQ(harness->alert()->message(), "下载失败");
    EXPECT_EQ(shell->downloadOverlay()->progressView()->progress(), 0);
    // The overlay is checked after this answer: it goes away once the alert is dismissed.
    harness->answerAlert(0);
    harness->advance(0.5);
    EXPECT_FALSE(Harness::isShowing(shell->downloadOverlay()->view()));
    EXPECT_EQ(top(), shell.get()) << "nothing opens";
  }
}

TEST_F(DriveShellTest, ADownloadedVideoPlaysWithItsPathAsOneArgumentAndAFailureOffersOpenIn) {
  open();
  // The blanks, the semicolon and the tilde would split or change the path if it went through a
  // command line. The player must receive it as one string, exactly as stored.
  shell->downloadFile(driveFile("/电影/", "my clip; rm -rf ~.mp4"));
  harness->advance(0.31);
  ASSERT_EQ(downloads.tasks.size(), 1u);
  const std::string local = localCopy("/电影/my clip; rm -rf ~.mp4");
  downloads.end(downloads.tasks.begin()->first, 0, local);
  harness->settle();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->played, std::vector<std::string>{local});

  // It fails to play: the question, then the open-in menu 0.3 s after "确定", with the same
  // path; the finished player is let go and hears nothing more.
  auto failed = player;
  // The copy in failed keeps the fake player alive after the shell has let go of it, so that it
  // can report a second time below.
  failed->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "打开文件失败,是否用第三方程序打开?");
  harness->answerAlert(1);
  // 0.2 s is before the 0.3 s delay and the second 0.2 s makes 0.4 s, which is after it.
  harness->advance(0.2);
  EXPECT_TRUE(openIn->offered.empty());
  harness->advance(0.2);
  EXPECT_EQ(openIn->offered, std::vector<std::string>{local});
  failed->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  EXPECT_EQ(harness->alert(), nullptr) << "the player's observer ended with it";
}

}  // namespace
}  // namespace tw::testing
