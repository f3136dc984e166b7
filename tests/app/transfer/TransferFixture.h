// The transfer screens on the harness, over a real task manager and history in a store of the
// test's own, with the engine's outgoing side replaced by a recorder that queues what it is
// asked to send the way the engine does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferDevInteractionViewController.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpToken.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "platform/testing/FakeMoviePlayer.h"
#include "platform/testing/FakeOpenIn.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

namespace fs = std::filesystem;

// Tests open a screen with open(), which builds it on engines(), and add rows with addFile(). What
// the screen asks of the engines lands in sends, cancelled and forwarded, or in the task manager,
// for the test to read back. The engine callbacks capture the fixture, so no screen may outlive
// it.
class TransferTest : public ::testing::Test {
 protected:
  struct Send {
    std::vector<std::string> paths, names;
    std::shared_ptr<TpDevice> device;
  };

  void SetUp() override {
    // The process id and the test name keep runs that share the temporary directory apart;
    // whatever an earlier run left under the same name is cleared before use.
    folder = fs::temp_directory_path() /
             ("tw-transfer-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "files");
    harness = std::make_unique<ui::testing::Harness>();
    makeManager();
    nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    nav->setNavigationBarHidden(true);
    WTUIManager::setMainNavigationController(nav);
    harness->setRoot(nav);
    peer = makePeer("a1b2c3d4e5f6", "Alice的手机", "127.0.0.1");
  }

  // Screens hold a raw pointer to the task manager, taken in engines(), so the navigation
  // controller, its registration and the harness go first and tasks after them. The folder is
  // removed last, once the fixture has let go of the manager.
  void TearDown() override {
    ui::AlertView::dismissAllSilently();
    nav.reset();
    WTUIManager::setMainNavigationController({});
    harness.reset();
    tasks.reset();
    fs::remove_all(folder);
  }

  // A manager as a new process finds it (the history on disk stays).
  void makeManager() {
    // Calling this again replaces store and tasks, so a test can see what is read back from disk.
    // A screen opened before that still has the old tasks pointer; open a new one afterwards.
    store = std::make_shared<TpFileManager>(folder / "documents");
    TpTaskManager::Config config;
    config.files = store;
    // No transports: a send that starts fails at once instead of reaching out.
    config.taskContext.transports = std::make_shared<TpTransports>();
    tasks = std::make_shared<TpTaskManager>(config);
  }

  static std::shared_ptr<TpPeer> makePeer(const std::string& id, const std::string& name,
                                          const std::string& ip) {
    auto p = TpPeer::init();
    p->mPeerId = id;
    p->mDeviceName = name;
    p->mIp = ip;
    p->mPort = "8080";
    p->setDeviceType(TpDevice::TpDeviceTypeWifi);
    return p;
  }

  TransferDevInteractionViewController::Engines engines() {
    // Starts from the process's own engines, and a field not assigned below keeps that default.
    auto e = TransferDevInteractionViewController::processEngines();
    e.tasks = tasks.get();
    e.sendFiles = [this](const std::vector<std::string>& paths,
                         const std::vector<std::string>& names,
                         const std::shared_ptr<TpDevice>& device,
                         std::weak_ptr<ITpResponseActionListener>) -> std::optional<TpToken> {
      // Recorded before the refusal, so an attempt counts even when nothing is queued.
      sends.push_back({paths, names, device});
      if (refuseSends) return std::nullopt;  // as the engine does with files it cannot read
      std::vector<std::shared_ptr<TpFile>> files;
      for (const auto& path : paths) {
        // The queued size is read from disk, so a row added with the default 2 MiB over a 100-byte
        // file comes back from a retry as 100 bytes.
        auto f = TpFile::initWithLocalPath(path, TpFileManager::getFileSize(path), "");
        f->setMTaskType(TpTaskTypeSend);
        f->setMStatus(TpFileStatusAwaitingReply);
        files.push_back(f);
      }
      tasks->insertFileList(files, device);
      return TpToken::initWithPeerId(device ? device->getPeerId().value_or("") : "");
    };
    e.shareFiles = [](const auto&, const auto&, auto) -> std::optional<TpToken> {
      return std::nullopt;
    };
    // Reads listed at each call, so a test may change it while the screen is open.
    e.listedPeers = [this] { return listed; };
    e.cancelDownload = [this](const std::string& url, const std::shared_ptr<TpFile>&) {
      cancelled.push_back(url);
    };
    e.saveThread = []() -> rt::Thread* { return nullptr; };
    FileOpener::Services services;
    services.makePlayer = [this] {
      // The latest player stays reachable for the test; player is null until a screen asks for
      // one.
      player = std::make_shared<plat::testing::FakeMoviePlayer>();
      return player;
    };
    services.openIn = openIn;
    e.opener = services;
    e.forwardFiles = [this](const std::vector<std::string>& paths, ui::ViewController&) {
      forwarded.push_back(paths);
    };
    return e;
  }

  // A file on disk of `bytes` bytes.
  std::string makeFile(const std::string& name, size_t bytes = 100) {
    fs::path path = folder / "files" / name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path.string();
  }

  // A file of the peer's task in the given state.
  std::shared_ptr<TpFile> addFile(const std::string& name, uint32_t type, uint32_t status,
                                  const std::string& group = "g1", uint64_t size = 2 << 20,
                                  uint64_t progress = 0, bool onDisk = true) {
    // size is only what the record claims: the file made here has 100 bytes whatever size says.
    // With onDisk false the path points into a folder the fixture never creates.
    const std::string path = onDisk ? makeFile(name) : (folder / "missing" / name).string();
    auto f = TpFile::initWithLocalPath(path, size, "/" + name);
    f->setMTaskType(type);
    f->setMStatus(status);
    f->setMProgress(progress);
    f->setMGroupID(group);
    f->setMDate(TpFile::getCurrentZoneDate());
    // Inserted only after its fields are set, so the manager receives the file in its final state.
    tasks->insertFileList({f}, peer);
    return f;
  }

  std::shared_ptr<TransferDevInteractionViewController> open(
      std::shared_ptr<TpDevice> device = nullptr) {
    auto screen = std::make_shared<TransferDevInteractionViewController>(
        device ? device : std::shared_ptr<TpDevice>(peer), engines());
    nav->pushViewController(screen, false);
    harness->settle();
    return screen;
  }

  fs::path folder;
  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<TpFileManager> store;
  std::shared_ptr<TpTaskManager> tasks;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<TpPeer> peer;
  std::vector<std::shared_ptr<TpPeer>> listed;
  std::vector<Send> sends;
  bool refuseSends = false;  // the engine sends none of the files asked for
  std::vector<std::string> cancelled;
  std::shared_ptr<plat::testing::FakeMoviePlayer> player;
  std::shared_ptr<plat::testing::FakeOpenIn> openIn = std::make_shared<plat::testing::FakeOpenIn>();
  std::vector<std::vector<std::string>> forwarded;
};

}  // namespace tw::testing
