// The drive shell pushed on a navigation stack on the harness, with fake downloads, a fake
// player and open-in menu, and recorded tab screens; the member's local copies go to the
// scratch home's real storage layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/FakeDriveEngines.h"
#include "app/drive/FakeUploadTasks.h"
#include "app/drive/TabSwitcherViewController.h"
#include "app/shell/TwoLayerViewController.h"
#include "app/shell/WTUIManager.h"
#include "cloud/storage/BpStorageLayout.h"
#include "platform/testing/FakeMoviePlayer.h"
#include "platform/testing/FakeOpenIn.h"
#include "support/Screenshots.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

// Builds a TabSwitcherViewController whose downloads, uploads, file list, player and menus are
// driven by the test. SetUp makes only the window and an empty stack; a test adjusts the fields it
// needs and calls open(), which builds the shell from engines(). The engines' lambdas hold
// pointers into the fixture, so later changes to fields such as netStatus reach a running shell,
// and the fixture must outlive it. A download started by the shell waits in FakeDownloads until
// the test ends it or the shell stops it.
struct FakeDownloads {
  struct Task {
    std::string url, cloudPath, userId;
    std::shared_ptr<BpTaskInfo> info = std::make_shared<BpTaskInfo>();
    std::shared_ptr<IBpDownloadListenner> listener;
  };
  // Ids run 1, 2, 3 in starting order, so a test can name a download without being handed its id.
  uint32_t nextId = 1;
  std::map<uint32_t, Task> tasks;
  std::vector<uint32_t> stops;

  void fill(DownloadViewController::Engines& e) {
    e.startDownload = [this](const std::string& url, const std::string& cloudPath,
                             const std::string& user, std::shared_ptr<IBpDownloadListenner> l) {
      const uint32_t id = nextId++;
      tasks[id] = {url, cloudPath, user, std::make_shared<BpTaskInfo>(), std::move(l)};
      return id;
    };
    e.stopDownload = [this](uint32_t id) {
      stops.push_back(id);
      // The listener goes with the task, so a stopped download reports no end, and its info reads
      // as null from then on.
      tasks.erase(id);
    };
    e.getDownloadTaskInfo = [this](uint32_t id) -> std::shared_ptr<BpTaskInfo> {
      auto it = tasks.find(id);
      return it == tasks.end() ? nullptr : it->second.info;
    };
  }
  // The end as the client reports it (before the task leaves its queue); a download that
  // succeeded has written its file first.
  void end(uint32_t id, int32_t code, const std::string& writeTo = {},
           const std::string& content = "downloaded") {
    if (code == 0 && !writeTo.empty()) {
      // The temporary stream closes at the end of its statement, so the file is complete on disk
      // before the listener hears of it.
      std::filesystem::create_directories(std::filesystem::path(writeTo).parent_path());
      std::ofstream(writeTo, std::ios::binary) << content;
    }
    // The listener is copied first because its callback may stop this same id and erase the task.
    // For an id already gone, the index makes an empty task with no listener, which the last line
    // removes again.
    auto l = tasks[id].listener;
    if (l) l->onDownloadCompleted(id, code);
    tasks.erase(id);
  }
};

class DriveShellTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "u1";

  void SetUp() override {
    harness = std::make_unique<ui::testing::Harness>();
    root = std::make_shared<TwoLayerViewController>();
    nav = std::make_shared<ui::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    harness->setRoot(nav);
    WTUIManager::setMainNavigationController(nav);
    harness->settle();
  }
  // Members are destroyed in reverse order, so without these resets downloads and drive would die
  // before the shell whose engines point at them.
  void TearDown() override {
    ui::AlertView::dismissAllSilently();
    WTUIManager::setMainNavigationController({});
    shell.reset();
    uploadQueue.reset();
    nav.reset();
    root.reset();
    harness.reset();
    // With an error code the removal does not throw. Clearing the folder keeps one test's local
    // copies from being found by the next.
    std::error_code ec;
    std::filesystem::remove_all(BpStorageLayout::manager().getUserDir(kUser), ec);
  }

  TabSwitcherViewController::Engines engines() {
    auto e = TabSwitcherViewController::processEngines();
    e.fileList = drive.engines();
    e.sendDriveFiles = [this](const std::vector<std::shared_ptr<BpFile>>& files) { sent = files; };
    e.makePhotoBackup = [this] {
      made.push_back("backup");
      auto b = CloudAlbumController::processEngines();
      b.netStatus = [this] { return netStatus; };
      b.queue = uploadQueue;
      b.listFolder = [](const std::string&, const std::string&, std::shared_ptr<FileListener>) {
        return uint32_t(0);
      };
      b.cancelListing = [](uint32_t) {};
      return std::make_shared<CloudAlbumController>(b);
    };
    e.makeUploadList = [this] {
      made.push_back("uploads");
      UploadTaskView::Engines u;
      u.queue = uploadQueue;
      u.sendLocalFiles = [](std::vector<std::string>) {};
      return std::make_shared<UploadTaskView>(u);
    };
    e.netStatus = [this] { return netStatus; };
    e.cameraAvailable = [this] { return cameraAvailable; };
    e.takePhoto = [this] { ++photosTaken; };
    downloads.fill(e.download);
    e.download.userId = [] { return std::string(kUser); };
    e.makeOpener = [this] {
      FileOpener::Services services;
      services.makePlayer = [this] {
        player = std::make_shared<plat::testing::FakeMoviePlayer>();
        return player;
      };
      services.openIn = openIn;
      FileOpener::Options options;
      options.questionGroup = "drive";
      return FileOpener::create(options, services);
    };
    return e;
  }

  // Pushes a new shell and opens the file list, as the cloud home does.
  void open() {
    shell = std::make_shared<TabSwitcherViewController>(engines());
    nav->pushViewController(shell, false);
    shell->gotoNetBoxList();
    harness->settle();
  }

  std::shared_ptr<BpFile> driveFile(const std::string& folder, const std::string& name,
                                    const std::string& url = "http://127.0.0.1:1/f") {
    // Type 1 is a file, as in FakeDriveEngines::page(). The default address is never fetched,
    // since FakeDownloads only records it.
    auto f = std::make_shared<BpFile>();
    f->mType = 1;
    f->mPath = folder;
    f->mFileName = name;
    f->mDownloadUrl = url;
    return f;
  }
  // Pass this path to downloads.end() as writeTo to have the download land where the layout keeps
  // that cloud file.
  std::string localCopy(const std::string& cloudPath) {
    return BpStorageLayout::manager().getUserFilePath(kUser, cloudPath);
  }
  ui::ViewController* top() const { return nav->topViewController(); }
  // A look at the screen.
  void shoot(const std::string& name) {
    harness->settle();
    EXPECT_TRUE(harness->png(support::screenshotPath("drive-shell-" + name)));
  }

  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<TwoLayerViewController> root;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<TabSwitcherViewController> shell;
  // Grows by one name each time a tab screen is made, so it shows both the order and any screen
  // made twice.
  std::vector<std::string> made;
  int32_t netStatus = 1;
  bool cameraAvailable = false;
  int photosTaken = 0;
  FakeDownloads downloads;
  FakeDriveEngines drive;
  FakeUploadTasks uploadTasks;
  // Has to stay below uploadTasks: members are initialized in declaration order and this one calls
  // uploadTasks.engines().
  std::shared_ptr<UploadManager> uploadQueue =
      std::make_shared<UploadManager>(uploadTasks.engines());
  std::vector<std::shared_ptr<BpFile>> sent;
  // Null until an opener asks for a player.
  std::shared_ptr<plat::testing::FakeMoviePlayer> player;
  std::shared_ptr<plat::testing::FakeOpenIn> openIn = std::make_shared<plat::testing::FakeOpenIn>();
};

}  // namespace tw::testing
