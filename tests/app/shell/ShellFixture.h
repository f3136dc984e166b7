// A launched program on the harness: the application delegate with engines that only count
// what they are asked, fake reachability monitors, and stores in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/FakeUploadTasks.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/NetworkMonitor.h"
#include "rt/CredentialStore.h"
#include "rt/NotificationCenter.h"
#include "rt/UserDefaults.h"
#include "ui/AlertView.h"
#include "ui/Application.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

// A reachability monitor whose answer is a plain field the test sets. startNotifier() claims
// success without watching anything, so observers hear of a change when the test calls change().
class FakeMonitor : public NetworkMonitor {
 public:
  NetStatus status = NetStatusNone;
  NetStatus currentStatus() const override { return status; }
  bool startNotifier() override { return true; }
  // The platform's change report.
  void change(NetStatus s) {
    // Stored before the post, so an observer that asks currentStatus() while handling the
    // notification reads the new value.
    status = s;
    rt::NotificationCenter::defaultCenter().post(kChangedNotification,
                                                 std::shared_ptr<NetworkMonitor>(self.lock()));
  }
  // Weak, so the monitor does not keep itself alive. It must be set right after construction, as
  // SetUp() does, because change() posts whatever it locks to and an unset one gives null.
  std::weak_ptr<FakeMonitor> self;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side out of each other's files.
    folder = std::filesystem::temp_directory_path() /
             ("tw-shell-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    openStores();
    host = std::make_shared<FakeMonitor>();
    host->self = host;
    internet = std::make_shared<FakeMonitor>();
    internet->self = internet;
  }

  // The order matters: the delegate goes before the harness whose window it was given, logout runs
  // while the stores are still installed, and BPSystem lets go of them before they are destroyed.
  // The folder goes last, when no store is left on it.
  void TearDown() override {
    ui::AlertView::dismissAllSilently();
    app.reset();
    harness.reset();
    BPSystem::logout();
    BPSystem::useStores(nullptr, nullptr);
    defaults.reset();
    credentials.reset();
    std::filesystem::remove_all(folder);
  }

  // The stores as a new process finds them.
  void openStores() {
    // BPSystem is given bare pointers, so they are withdrawn before the objects die. Called again
    // in mid-test, this builds new stores over the same folder, which then hold just what reached
    // the disk.
    BPSystem::useStores(nullptr, nullptr);
    defaults.reset();
    credentials.reset();
    defaults = std::make_unique<rt::UserDefaults>(folder / "user-defaults.json");
    credentials = std::make_unique<rt::CredentialStore>(folder / "credentials");
    BPSystem::useStores(defaults.get(), credentials.get());
  }

  // A start after the first: the tour is not shown again.
  void skipTour() {
    defaults->setObject(ViewController::kBootStatusKey, ViewController::kBootStatusShown);
    defaults->synchronize();
  }

  AppDelegate::Engines engines() {
    AppDelegate::Engines e;
    e.root.startDiscover = [this] { calls.push_back("root.startDiscover"); };
    e.root.reportUsage = [this] { calls.push_back("root.reportUsage"); };
    e.root.cloudLogout = [this] { calls.push_back("cloudLogout"); };
    e.root.stopAllUploadTask = [this] { calls.push_back("stopAllUploadTask"); };
    // Kept, not handed to the process's peer engine.
    e.root.listenForRequests = [this](std::weak_ptr<ITpRequestActionListener> listener) {
      requestListener = std::move(listener);
    };
    e.root.resetPhotoStatuses = [this] { calls.push_back("resetPhotoStatuses"); };
    e.startDiscover = [this] { calls.push_back("startDiscover"); };
    e.stopDiscover = [this] { calls.push_back("stopDiscover"); };
    e.startServer = [this] { calls.push_back("startServer"); };
    e.serverListening = [this] { return serverListens; };
    e.bindThumbnailThread = [this] {
      calls.push_back("bindThumbnailThread");
      if (realThumbnails) AppDelegate::processEngines().bindThumbnailThread();
    };
    e.uploads = realUploads ? UploadManager::processEngines() : uploadTasks.engines();
    e.monitors = [this](const std::optional<std::string>& name) -> std::shared_ptr<NetworkMonitor> {
      if (name) return refuseHost ? nullptr : host;
      return internet;
    };
    return e;
  }

  // Launches the program on a fresh harness (a process start).
  void launch() {
    // The stores and calls are left alone, so a second launch sees the same settings and adds to
    // the same record. The old harness is reset first, since plain assignment would build the new
    // one while the old still existed.
    app.reset();
    harness.reset();
    harness = std::make_unique<ui::testing::Harness>();
    app = std::make_shared<AppDelegate>(harness->window(), engines());
    ui::Application::shared().setDelegate(app);
    ui::Application::shared().windowShown();
    harness->settle();
  }

  std::filesystem::path folder;
  std::unique_ptr<rt::UserDefaults> defaults;
  std::unique_ptr<rt::CredentialStore> credentials;
  std::shared_ptr<FakeMonitor> host, internet;
  bool refuseHost = false;
  bool serverListens = true;  // whether the peer server got its port
  std::vector<std::string> calls;
  std::weak_ptr<ITpRequestActionListener> requestListener;
  FakeUploadTasks uploadTasks;
  bool realUploads = false;     // the upload queue on the real cloud client
  bool realThumbnails = false;  // the peer engine's thumbnail maker, bound as the program does
  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<AppDelegate> app;
};

}  // namespace tw::testing
