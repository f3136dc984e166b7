// The album backup of 500 photos against the stand-in on 127.0.0.1: the backup screen's
// "全部备份" through the export (reusing the files exported before the run, as a second backup
// of a library does), the upload queue (three at a time, its 2-second tick) and the cloud
// client, until every photo is backed up; against the cloud client alone uploading the same
// exported files, all started at once under its own scheduler. Prints photos per second of
// both and the ratio of their times.
//
//   bench_album_backup [benchmark flags]        (TW_BENCH_PHOTOS sets another number)
//
// The main loop's clock follows the wall clock, so the queue's tick comes every 2 real
// seconds as in the program. That tick sets the queue's pace: a slot of its three is freed
// when the tick finds the body sent (or when the service's verdict ends the task), so about
// three photos go per tick, while the client alone lets many uploads await their verdicts. A backup of 500 photos takes minutes: --benchmark_repetitions=1
// gives a single figure of each.
#include <benchmark/benchmark.h>

#include <any>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/album/LocalAlbumManager.h"
#include "app/drive/CloudAlbumController.h"
#include "app/drive/UploadManager.h"
#include "app/shell/BPSystem.h"
#include "app/shell/TwoLayerViewController.h"
#include "app/shell/WTUIManager.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/standin/StandinProcess.h"
#include "cloud/task/BpTaskManager.h"
#include "cloud/user/UserCenterListener.h"
#include "media/Bitmap.h"
#include "media/JpegEncoder.h"
#include "platform/FolderPhotoLibrary.h"
#include "rt/CredentialStore.h"
#include "rt/Log.h"
#include "rt/UserDefaults.h"
#include "support/RatioBench.h"
#include "ui/NavigationController.h"
#include "ui/testing/Harness.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

struct Setup {
  fs::path dir;
  int photos = 500;
  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<LocalAlbumManager> manager;
  std::shared_ptr<UploadManager> queue;
  std::shared_ptr<CloudAlbumController> album;
  FileItemList exported;
  std::string user;
};
Setup g;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_album_backup: %s\n", what);
  std::exit(1);
}

// Runs the main loop until pred holds, its clock following real time (the harness's own wait
// moves its clock 1/60 s a round, faster than the clock on the wall, which would make the
// queue's 2-second tick come early).
bool waitFor(const std::function<bool()>& pred, double seconds = 900) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  auto last = Clock::now();
  while (!pred()) {
    if (Clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto now = Clock::now();
    g.harness->advance(std::chrono::duration<double>(now - last).count());
    last = now;
  }
  return true;
}

// A small photo of its own colours, so that no two have the same bytes.
std::vector<uint8_t> photo(int seed) {
  const uint32_t w = 160, h = 120;
  auto bitmap = media::Bitmap::create(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      bitmap->setPixel(x, y, static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y + seed / 256),
                       static_cast<uint8_t>((x ^ y) + seed * 7), 255);
  return *media::JpegEncoder::encode(*bitmap, {.quality = 90});
}

void writeLibrary() {
  fs::create_directories(g.dir / "Pictures");
  for (int i = 0; i < g.photos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
    auto bytes = photo(i);
    FILE* f = std::fopen((g.dir / "Pictures" / name).c_str(), "wb");
    if (!f) die("cannot write the library");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

size_t backedUp() {
  size_t n = 0;
  for (const auto& e : g.album->filtItemList()) n += e->mFileItem->mStatus == PhotoStatusBackedUp;
  return n;
}

// Ready for a backup of every photo again: nothing marked, nothing left in the queue.
void resetPhotos() {
  g.manager->resetAllItemToNormalStatus();
  g.queue->deleteUploadList();
  g.harness->settle();
}

void BM_BackupThroughScreen(benchmark::State& state) {
  double exportSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPhotos();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!g.harness->tap(*g.album->backupButton())) die("the backup button is not on screen");
    if (!waitFor([] { return g.album->coverView() == nullptr; })) die("the export did not end");
    exportSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!waitFor([] { return backedUp() == static_cast<size_t>(g.photos); }))
      die("the backup did not end");
  }
  // The part under the export cover (the lookups of the files exported before, with the
  // manager's pause before each).
  state.counters["export s"] = exportSeconds / static_cast<double>(state.iterations());
  state.counters["photos/s"] = benchmark::Counter(
      g.photos * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same files, straight to the client: every upload started at once, the client's own
// scheduler running them, each task taken out once it ended.
void BM_UploadThroughClient(benchmark::State& state) {
  struct Outcome : IBpUploadListenner {
    void onUploadCompleted(uint32_t id, int32_t c) override {
      ended.push_back(id);
      if (c != 0) failed = true;
    }
    std::vector<uint32_t> ended;
    bool failed = false;
  };
  for (auto _ : state) {
    auto outcome = std::make_shared<Outcome>();
    for (const auto& p : g.exported) {
      BpTaskManager::startUploadTaskByFile(p->mLocalPath, "/手机相册/" + p->mFileName, g.user,
                                           p->mCID, outcome);
    }
    size_t stopped = 0;
    if (!waitFor([&] {
          for (; stopped < outcome->ended.size(); ++stopped)
            BpTaskManager::stopUploadTask(outcome->ended[stopped]);
          return outcome->ended.size() == g.exported.size();
        }))
      die("an upload did not end");
    if (outcome->failed) die("an upload failed");
  }
  state.counters["photos/s"] = benchmark::Counter(
      g.photos * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BackupThroughScreen)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadThroughClient)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void signIn() {
  struct Login : UserCenterListener {
    void loginRet(std::shared_ptr<User> u, int32_t c, const std::any&, uint32_t) override {
      user = std::move(u), code = c, done = true;
    }
    std::shared_ptr<User> user;
    int32_t code = -1;
    bool done = false;
  };
  auto l = std::make_shared<Login>();
  BpFeedBox::instance().login("tarnwick", "tarnwick", std::nullopt, std::any(), l);
  if (!waitFor([&] { return l->done; }, 60) || l->code != 0) die("cannot sign in");
  BPSystem::setUser(l->user);
  g.user = BPSystem::getUserId().value_or("");
}

// The screen on a navigation stack, its photos listed and the drive checked; every photo
// exported once with its backup record, as a backup before the run leaves them.
void openScreen() {
  LocalAlbumManager::Options options;
  options.library =
      std::make_shared<plat::FolderPhotoLibrary>(g.dir / "Pictures", g.dir / "Thumbnails");
  options.documentsDir = g.dir / "Documents";
  g.manager = LocalAlbumManager::create(std::move(options));
  LocalAlbumManager::useInstance(g.manager);
  g.queue = std::make_shared<UploadManager>();

  auto root = std::make_shared<TwoLayerViewController>();
  g.nav = std::make_shared<ui::NavigationController>(root);
  g.nav->setNavigationBarHidden(true);
  g.harness->setRoot(g.nav);
  WTUIManager::setMainNavigationController(g.nav);
  BPSystem::userDefaults().setObject(CloudAlbumController::tipKey(g.user), true);

  auto engines = CloudAlbumController::processEngines();
  engines.netStatus = [] { return int32_t(1); };
  engines.queue = g.queue;
  g.album = std::make_shared<CloudAlbumController>(engines);
  g.nav->pushViewController(g.album, false);
  if (!waitFor(
          [] {
            return g.album->filtItemList().size() == static_cast<size_t>(g.photos) &&
                   !g.album->isCheckingDrive();
          },
          120))
    die("the screen did not list the library");
  for (const auto& e : g.album->filtItemList()) g.exported.push_back(e->mFileItem);
  g.manager->getFileImageWithArray(g.exported, true);
  if (!waitFor([] {
        if (g.manager->pendingExports() != 0) return false;
        for (const auto& p : g.exported)
          if (p->mFileName.empty()) return false;
        return true;
      }))
    die("the photos were not exported");
  g.harness->settle();
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("TW_BENCH_PHOTOS"); n && std::atoi(n) > 0)
    g.photos = std::atoi(n);
  g.dir = fs::temp_directory_path() / ("tw_bench_backup_" + std::to_string(getpid()));
  fs::create_directories(g.dir);
  setenv("TARNWICK_HOME", (g.dir / "home").c_str(), 1);
  rt::setLogSink([](std::string_view) {});  // a line per upload would only slow the figure
  writeLibrary();

  test::StandinProcess standin;
  if (!standin.running()) die(standin.why().c_str());
  standin.exportRoots();
  rt::UserDefaults defaults(g.dir / "defaults.json");
  rt::CredentialStore credentials(g.dir / "credentials");
  BPSystem::useStores(&defaults, &credentials);
  g.harness = std::make_unique<ui::testing::Harness>();
  signIn();
  openScreen();

  std::printf("album backup of %d photos against the stand-in on 127.0.0.1\n", g.photos);
  const int rc =
      bench::runComparisons(argc, argv,
                            {{"backup (screen, export reused, queue, client) vs the client alone",
                              "ms", "BM_BackupThroughScreen", "BM_UploadThroughClient"}});
  g.album.reset();
  g.nav.reset();
  g.queue.reset();
  WTUIManager::setMainNavigationController({});
  LocalAlbumManager::useInstance(nullptr);
  g.manager.reset();
  g.harness.reset();
  BPSystem::useStores(nullptr, nullptr);
  std::error_code ec;
  fs::remove_all(g.dir, ec);
  return rc;
}
