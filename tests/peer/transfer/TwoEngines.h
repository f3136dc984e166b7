// Two whole peer engines in one process, each with its own home, server on 127.0.0.1 (a port
// of its own), task manager and executor, on one run loop whose clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer/action/ITpRequestActionListener.h"
#include "peer/action/TpActionAcception.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/http/HTTPServer.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "peer/transfer/TpHTTPDownloader.h"
#include "peer/transfer/TpHTTPServerListener.h"
#include "rt/Clock.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"
#include "support/FileText.h"

namespace tw::test {

// Answers send requests the way the test says: accept, refuse, or keep the question open.
class PolicyListener : public ITpRequestActionListener {
 public:
  enum Policy { kAccept, kRefuse, kNever };
  // Read once for each request, so a change counts from the next request on; those already in open
  // stay unanswered until the test answers them.
  std::atomic<Policy> policy{kAccept};
  // One entry for each request, holding all its names, whatever the policy then does with it.
  std::vector<std::vector<std::string>> asked;
  std::vector<std::shared_ptr<TpActionAcception>> open;  // unanswered, under kNever

  void onReceiveSendFileAction(const std::vector<std::string>& names,
                               const std::shared_ptr<TpDevice>&,
                               const std::shared_ptr<TpActionAcception>& acception) override {
    asked.push_back(names);
    switch (policy.load()) {
      case kAccept:
        acception->responseToConnectionWithChoise(true);
        break;
      case kRefuse:
        acception->responseToConnectionWithChoise(false);
        break;
      case kNever:
        open.push_back(acception);
        break;
    }
  }
};

using support::readFile;

// Makes the parent folders first, because ofstream does not and would fail without a word. An
// existing file is replaced, and the temporary stream is closed by the end of the statement, so
// the bytes can be read back at once.
inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Repeatable bytes in which lost or shifted blocks show. Each step adds 7 modulo 23, and i / 251
// shifts the run by one more every 251 bytes: with seed 'a', index 1 gives 'h' and index 251 gives
// 1758 % 23 = 10, so 'k'. The sequence repeats only after 251 * 23 = 5773 bytes.
inline std::string pattern(size_t size, char seed = 'a') {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + (i * 7 + i / 251) % 23);
  return bytes;
}

// Runs the loop until the condition holds. Work on other threads (server workers, the
// downloader) changes what is checked without waking the loop, so it is looked at often.
inline bool waitFor(rt::RunLoop& loop, const std::function<bool()>& pred, double seconds = 30) {
  // The limit is measured in real time, since a loop on a manual clock does not move forward by
  // itself.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is looked at before the time, so one that already holds returns without running
  // the loop, and a late success still counts.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop.runFor(0.002);
  }
  return true;
}

// One complete peer. The callback for the listed peers captures this, so an Engine must stay at
// its address; the fixture holds it by unique_ptr.
struct Engine {
  Engine(const std::filesystem::path& root, const std::string& peerId,
         const std::shared_ptr<rt::RunLoop>& loop, const std::shared_ptr<TpHTTPDownloader>& dl)
      : loop(loop) {
    home = root / peerId;
    files = std::make_shared<TpFileManager>(home / "Documents");
    transports = std::make_shared<TpTransports>();
    TpTaskManager::Config taskConfig;
    taskConfig.files = files;
    taskConfig.center = &center;
    taskConfig.taskContext.transports = transports;
    taskConfig.taskContext.center = &center;
    taskConfig.taskContext.loop = loop;
    tasks = std::make_shared<TpTaskManager>(taskConfig);

    WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port. The real one is known only once the server has
    // started, which is why the own card is filled in after that.
    options.port = 0;
    server = HTTPServer::create(options);
    server->startServer();

    own = TpPeer::init();
    own->mPeerId = peerId;
    own->mDeviceName = "engine " + peerId;
    own->mIp = "127.0.0.1";
    own->mPort = std::to_string(server->port());
    own->setDeviceType(TpDevice::TpDeviceTypeWifi);

    TpHTTPServerListener::Config listenerConfig;
    listenerConfig.files = files;
    // Returns a copy made under the lock, so a caller can go through the peers while a test adds
    // another.
    listenerConfig.listedPeers = [this] {
      std::lock_guard lock(listedMutex);
      return listed;
    };
    listener = TpHTTPServerListener::create(listenerConfig);
    server->setDelegate(listener);

    TpActionExecutor::Config config;
    config.tasks = tasks;
    config.files = files;
    // The callback shares the card object itself, so later changes to own are seen through it.
    auto card = own;
    config.myDevice = [card] { return card; };
    config.mainLoop = loop;
    config.transports = transports;
    config.downloader = dl;
    config.center = &center;
    // The listener and the executor ask the same callback and so agree on which peers are known.
    config.listedPeers = listenerConfig.listedPeers;
    executor = TpActionExecutor::create(config);
    executor->attachHTTPListener(listener);
    policy = std::make_shared<PolicyListener>();
    executor->setRequestActionListener(policy);
  }

  // Requests still waiting for an answer, as under kNever, are let go before the server is
  // stopped. The posted closure takes over the notification centre, so it lives until the loop
  // runs or drops that closure; the loop must therefore be run once more after an engine is gone.
  ~Engine() {
    executor->releaseWaitingRequests();
    server->stopServer();
    // Work the transfers posted to the loop holds their tasks, and they post to this centre:
    // it goes only after the loop has run that work.
    loop->post([keep = std::move(centerOwner)] {});
  }

  // This engine as the other one's registry lists it.
  std::shared_ptr<TpPeer> card() const {
    // A fresh object rather than own, so that what the other engine changes on its copy does not
    // reach this one. The port is copied now, so the server must already be running.
    auto peer = TpPeer::init();
    peer->mPeerId = own->mPeerId;
    peer->mDeviceName = own->mDeviceName;
    peer->mIp = own->mIp;
    peer->mPort = own->mPort;
    peer->setDeviceType(TpDevice::TpDeviceTypeWifi);
    return peer;
  }
  void list(const std::shared_ptr<TpPeer>& peer) {
    std::lock_guard lock(listedMutex);
    listed.push_back(peer);
  }
  // Null as long as there is no task with that peer; filesOf turns this into an empty list.
  std::shared_ptr<TpTaskInfo> taskOf(const Engine& other) const {
    return tasks->getTaskInfoWithPeerId(other.own->mPeerId);
  }
  std::vector<std::shared_ptr<TpFile>> filesOf(const Engine& other) const {
    auto task = taskOf(other);
    return task ? task->mFileList() : std::vector<std::shared_ptr<TpFile>>{};
  }
  std::string folder(const std::string& category) const {
    return files->spiderPath() + "Home/" + category + "/";
  }

  std::shared_ptr<rt::RunLoop> loop;
  std::shared_ptr<rt::NotificationCenter> centerOwner = std::make_shared<rt::NotificationCenter>();
  // Must stay declared after centerOwner: members are initialised in the order of declaration, and
  // this reference is bound to what centerOwner points to. It keeps its target when the destructor
  // moves the owner away.
  rt::NotificationCenter& center = *centerOwner;
  std::filesystem::path home;
  std::shared_ptr<TpFileManager> files;
  std::shared_ptr<TpTransports> transports;
  std::shared_ptr<TpTaskManager> tasks;
  std::shared_ptr<HTTPServer> server;
  std::shared_ptr<TpPeer> own;
  std::shared_ptr<TpHTTPServerListener> listener;
  std::shared_ptr<TpActionExecutor> executor;
  std::shared_ptr<PolicyListener> policy;
  std::mutex listedMutex;
  std::vector<std::shared_ptr<TpPeer>> listed;
};

class TwoEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("tw-transfer-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(root_);
    clock_ = std::make_shared<rt::ManualClock>();
    loop_ = rt::RunLoop::create(clock_);
    loop_->bindToCurrentThread();
    downloader_ = TpHTTPDownloader::create();
    a_ = std::make_unique<Engine>(root_, "0a0000000001", loop_, downloader_);
    b_ = std::make_unique<Engine>(root_, "0b0000000002", loop_, downloader_);
    // Both engines are built before either is listed, because a card needs the port of a running
    // server.
    a_->list(b_->card());
    b_->list(a_->card());
  }
  // The engines go first, as their destructors still post to the loop; runPending then runs that
  // work and frees the notification centres. Only after that are the files removed, with an error
  // code so that a failure does not throw.
  void TearDown() override {
    a_.reset();
    b_.reset();
    downloader_.reset();
    loop_->runPending();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // A file to send, under the test's own folder.
  std::string localFile(const std::string& name, const std::string& bytes) {
    const std::string path = (root_ / "outbox" / name).string();
    writeFile(path, bytes);
    return path;
  }
  // The count is part of the condition: without it an empty list, as before the task exists, would
  // pass as done.
  static bool allIn(const std::vector<std::shared_ptr<TpFile>>& files, uint32_t status,
                    size_t count) {
    if (files.size() != count) return false;
    for (const auto& f : files) {
      if (f->mStatus() != status) return false;
    }
    return true;
  }
  // Accepts any final status, so it does not tell success from failure; allIn checks for one given
  // status.
  static bool allFinished(const std::vector<std::shared_ptr<TpFile>>& files, size_t count) {
    if (files.size() != count) return false;
    for (const auto& f : files) {
      if (isUnfinishedStatus(f->mStatus())) return false;
    }
    return true;
  }
  // The seconds are real time and do not move clock_; a test that needs a timeout to pass has to
  // move that clock itself.
  bool runUntil(const std::function<bool()>& pred, double seconds = 30) {
    return waitFor(*loop_, pred, seconds);
  }

  std::filesystem::path root_;
  std::shared_ptr<rt::ManualClock> clock_;
  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<TpHTTPDownloader> downloader_;
  std::unique_ptr<Engine> a_;
  std::unique_ptr<Engine> b_;
};

}  // namespace tw::test
