// What one 2 s refresh of the session screen costs: a peer's task of 5,000 files against one of
// 50, both showing the same rows on screen. The refresh must cost what is visible, not what the
// history holds. Also printed: the file statuses read per refresh (what a walk of the task's
// list would cost).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/transfer/TransferDevInteractionViewController.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "rt/RunLoop.h"
#include "support/RatioBench.h"
#include "ui/MainThread.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

fs::path scratch;

// A screen open on a peer whose task holds `files` files, half received and half sent, with
// the first few still moving.
struct Session {
  explicit Session(int files) {
    TpTaskManager::Config config;
    config.files =
        std::make_shared<TpFileManager>(scratch / ("documents-" + std::to_string(files)));
    config.taskContext.transports = std::make_shared<TpTransports>();
    tasks = std::make_shared<TpTaskManager>(config);
    peer = TpPeer::init();
    peer->mPeerId = "a1b2c3d4e5f6";
    peer->mDeviceName = "Alice的手机";
    peer->setDeviceType(TpDevice::TpDeviceTypeWifi);
    std::vector<std::shared_ptr<TpFile>> list;
    for (int i = 0; i < files; ++i) {
      auto f = TpFile::initWithLocalPath("/nowhere/文件" + std::to_string(i) + ".txt", 1 << 20, "");
      f->setMTaskType(i % 2 ? TpTaskTypeSend : TpTaskTypeReceive);
      f->setMGroupID("g" + std::to_string(i / 100));
      f->setMStatus(i < 4 ? TpFileStatusTransferring : TpFileStatusDone);
      f->setMProgress(i < 4 ? 1000 : 1 << 20);
      list.push_back(f);
      if (i < 4) moving.push_back(f);
    }
    tasks->insertFileList(list, peer);

    TransferDevInteractionViewController::Engines e;
    e.tasks = tasks.get();
    e.sendFiles = [](const auto&, const auto&, const auto&, auto) -> std::optional<TpToken> {
      return std::nullopt;
    };
    e.shareFiles = [](const auto&, const auto&, auto) -> std::optional<TpToken> {
      return std::nullopt;
    };
    e.listedPeers = [] { return std::vector<std::shared_ptr<TpPeer>>{}; };
    e.cancelDownload = [](const std::string&, const std::shared_ptr<TpFile>&) {};
    e.saveThread = []() -> rt::Thread* { return nullptr; };
    e.opener = FileOpener::Services{};
    e.forwardFiles = [](const std::vector<std::string>&, ui::ViewController&) {};
    screen = std::make_shared<TransferDevInteractionViewController>(peer, e);
    screen->view();
    screen->tableView()->layoutIfNeeded();
  }
  ~Session() {
    // The save at the screen's end is not what is measured; the history goes with the folder.
    tasks->removeAllTask();
  }

  // One tick of the refresh timer, and the layout pass that follows it.
  void refresh() {
    for (auto& f : moving) f->addProgress(4096);
    screen->refreshCells();
    screen->tableView()->layoutIfNeeded();
  }

  std::shared_ptr<TpTaskManager> tasks;
  std::shared_ptr<TpPeer> peer;
  std::vector<std::shared_ptr<TpFile>> moving;
  std::shared_ptr<TransferDevInteractionViewController> screen;
};

void refresh(benchmark::State& state, int files) {
  Session session(files);
  for (auto _ : state) session.refresh();
}

void BM_Refresh5000(benchmark::State& state) { refresh(state, 5000); }
void BM_Refresh50(benchmark::State& state) { refresh(state, 50); }

BENCHMARK(BM_Refresh5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Refresh50)->Unit(benchmark::kMicrosecond);

void statusReads() {
  for (int files : {5000, 50}) {
    Session session(files);
    session.refresh();
    const uint64_t before = TpFile::statusReadsOnThisThread();
    const uint64_t visible = session.screen->tableView()->visibleCells().size();
    for (int i = 0; i < 10; ++i) session.refresh();
    std::printf("task of %d files: %llu file statuses read per refresh, %llu rows on screen\n",
                files,
                static_cast<unsigned long long>((TpFile::statusReadsOnThisThread() - before) / 10),
                static_cast<unsigned long long>(visible));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  scratch = pattern;
  ::setenv("TARNWICK_HOME", (scratch / "home").c_str(), 1);
  tw::ui::setMainLoop(tw::rt::RunLoop::create());
  int rc = tw::bench::runComparisons(argc, argv,
                                     {{"session screen refresh, task of 5,000 files against 50",
                                       "us", "BM_Refresh5000", "BM_Refresh50"}});
  statusReads();
  fs::remove_all(scratch);
  return rc;
}
