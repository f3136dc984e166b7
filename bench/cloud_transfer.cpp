// A cloud upload and download of one large file through the client (BpTaskManager: commit, body
// streamed from the file, download written in pieces) against the curl command line sending and
// fetching the same bytes from the same stand-in, in one run. Prints both times and their ratios,
// and the client's peak resident memory while its transfers ran.
//
//   bench_cloud_transfer [MiB] [benchmark flags]      (256 MiB unless a number comes first)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud/box/BpFeedBox.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/file/BpFileImpl.h"
#include "cloud/file/BpFileProxy.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/standin/StandinProcess.h"
#include "cloud/storage/BpStorageLayout.h"
#include "cloud/task/BpTaskManager.h"
#include "cloud/task/BpUploadTask.h"
#include "cloud/user/UserCenterListener.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "support/BenchProcess.h"
#include "support/RatioBench.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tw::BpTaskManager;

// Global because a benchmark function receives only its State. The peak is atomic because the
// sampler's thread writes it while this thread runs the loop.
struct Setup {
  fs::path dir;
  std::string input;
  int64_t size = 0;
  std::shared_ptr<tw::rt::RunLoop> loop;
  tw::test::StandinProcess* standin = nullptr;
  std::string user;
  std::string downloadUrl;  // of the drive file that both downloads fetch
  std::atomic<int64_t> peakKiB{0};
  std::atomic<bool> sampling{false};
};
Setup g;

using tw::bench::residentKiB;

// Samples this process's resident size while the client's transfers run.
class Sampler {
 public:
  // Takes a reading about every 5 ms, so a shorter peak can be missed. The separate load and store
  // of the maximum suffice because one Sampler lives at a time.
  Sampler() : thread_([this] {
      while (!done_) {
        g.peakKiB = std::max<int64_t>(g.peakKiB, residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }) {}
  // The thread reads done_, so it must be joined before the members go away.
  ~Sampler() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  // Declared after done_, so that the flag is initialised before the thread starts reading it.
  std::thread thread_;
};

// Ends the whole run, not one benchmark, and does not return, so code after a failed check may
// rely on what was checked.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_cloud_transfer: %s\n", what);
  std::exit(1);
}

// Runs the loop on the calling thread until pred holds; callers treat false as a timeout.
bool waitFor(const std::function<bool()>& pred, double seconds = 600) {
  return g.loop->runUntil(pred, seconds);
}

// The code is stored before the flag, so a wait that ends on done reads the final code.
struct Outcome : tw::IBpUploadListenner, tw::IBpDownloadListenner {
  void onUploadCompleted(uint32_t, int32_t c) override { code = c, done = true; }
  void onDownloadCompleted(uint32_t, int32_t c) override { code = c, done = true; }
  int32_t code = 0;
  bool done = false;
};

// Our upload up to the moment the body is taken (the task waits for the verdict); then, outside
// the timing, the verdict.
void uploadOurs(const std::string& cloudPath, benchmark::State* state) {
  auto outcome = std::make_shared<Outcome>();
  // The lambda bounds the Sampler's life: its thread is joined before the untimed wait for the
  // verdict begins.
  const uint32_t id = [&] {
    Sampler sampler;
    const uint32_t taskId =
        BpTaskManager::startUploadTaskByFile(g.input, cloudPath, g.user, "", outcome);
    auto info = BpTaskManager::getUploadTaskInfo(taskId);
    // Testing done as well ends the wait for a task that fails early or completes before the
    // verifying status is seen.
    if (!waitFor([&] { return outcome->done || info->mStatus == tw::BpRunnerStatusVerifying; }))
      die("our upload did not finish");
    return taskId;
  }();
  // There is no state when placeSource uploads outside any benchmark.
  if (state) state->PauseTiming();
  if (!waitFor([&] { return outcome->done; }, 60) || outcome->code != 0)
    die("our upload failed");
  BpTaskManager::stopUploadTask(id);
  if (state) state->ResumeTiming();
}

// Gives the child's exit code, or -1 if a signal ended it, so callers need only compare with 0. It
// blocks this thread, and the run loop does not turn meanwhile.
int run(const std::vector<std::string>& args) {
  const pid_t pid = tw::bench::spawnSilenced(args);
  if (pid < 0) die("curl is missing");
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Joins the pairs in key order, without a trailing separator: {a: 1, b: 2} becomes "a=1; b=2".
std::string cookieField(const std::map<std::string, std::string>& cookies) {
  std::string field;
  for (const auto& [k, v] : cookies) field += (field.empty() ? "" : "; ") + k + "=" + v;
  return field;
}

// The same commit through the client, untimed, then the body sent by curl with the client's
// cookies, streamed from the file (-T) as the client streams it.
void uploadCurl(const std::string& cloudPath, benchmark::State& state) {
  state.PauseTiming();
  auto info = std::make_shared<tw::BpTaskInfo>();
  info->setMCloudPath(cloudPath);
  info->setFileSize(static_cast<uint64_t>(g.size));
  // This task is not started; it only supplies the commit document and the cookies, so curl's
  // request matches the client's.
  tw::BpUploadTask shape(info, std::nullopt, g.input, nullptr);
  const std::string document = shape.addFileDocument();
  auto loader = std::make_shared<tw::BpXmlLoader>();
  loader->setUrl(tw::BpServerConfig::netdiskUrl());
  loader->setHttpMethodPostWithData(std::vector<uint8_t>(document.begin(), document.end()));
  std::optional<tw::BpFileProxy> action;
  bool answered = false;
  // The callback writes to locals by reference, so the function must not return before it has run;
  // the wait below sees to that.
  loader->setTarget(nullptr, [&](const tw::BpDataLoaderResult& r) {
    answered = true;
    if (r.mErrCode == 0) action = tw::BpFileProxy::createFileProxyFromDictionary(r.xml());
  });
  loader->run();
  // An answer that asks for no body is a failure too, since there would be nothing to time.
  if (!waitFor([&] { return answered; }, 60) || !action || !action->mIsNeedUpload)
    die("the baseline's commit failed");
  auto cookies = shape.bodyCookies();
  // These two ids come from the commit's answer, so the commit must precede the body.
  cookies["transactionid"] = action->mTransactionId;
  cookies["nodeid"] = action->mNodeId;
  if (auto v = tw::BpFeedBox::instance().getVantorId()) cookies["vantorid"] = *v;
  const std::string url = action->mUploadUrl + "?type=ipad";
  state.ResumeTiming();
  // The -f flag turns an HTTP error into a nonzero exit code, and -X POST replaces the PUT that -T
  // implies. The empty Expect header stops curl from waiting for a 100 Continue.
  if (run({"curl", "-sf", "-o", "/dev/null", "-X", "POST", "-T", g.input, "-H", "Expect:", "-H",
           "Connection: Keep-alive", "-b", cookieField(cookies), url}) != 0)
    die("curl's upload failed");
}

void BM_UploadOurs(benchmark::State& state) {
  for (auto _ : state) uploadOurs("/bench/ours.bin", &state);
}

void BM_UploadCurl(benchmark::State& state) {
  for (auto _ : state) uploadCurl("/bench/curl.bin", state);
}

void BM_DownloadOurs(benchmark::State& state) {
  const std::string local =
      tw::BpStorageLayout::manager().getUserFilePath(g.user, "/bench/fetched.bin");
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(local, ec);  // a download never replaces a file in place
    state.ResumeTiming();
    Sampler sampler;
    auto outcome = std::make_shared<Outcome>();
    BpTaskManager::startDownloadTaskByUrl(g.downloadUrl, "/bench/fetched.bin", g.user, outcome);
    if (!waitFor([&] { return outcome->done; }) || outcome->code != 0)
      die("our download failed");
    state.PauseTiming();
    // On an error file_size returns the largest value, which becomes -1 here, so a missing file
    // also fails this test.
    if (static_cast<int64_t>(fs::file_size(local, ec)) != g.size) die("our download is short");
    state.ResumeTiming();
  }
}

void BM_DownloadCurl(benchmark::State& state) {
  const std::string out = (g.dir / "curl-fetched.bin").string();
  const std::string cookies =
      "sessionid=" + tw::BpFeedBox::instance().getSessionId().value_or("") +
      "; vantorid=" + tw::BpFeedBox::instance().getVantorId().value_or("");
  for (auto _ : state) {
    if (run({"curl", "-sf", "-o", out, "-b", cookies, g.downloadUrl + "?type=ipad"}) != 0)
      die("curl's download failed");
    state.PauseTiming();
    std::error_code ec;
    if (static_cast<int64_t>(fs::file_size(out, ec)) != g.size) die("curl's download is short");
    fs::remove(out, ec);
    state.ResumeTiming();
  }
}

// One iteration each, as a transfer is long. Real time is used because curl's work is in another
// process, which this thread's CPU time would miss.
BENCHMARK(BM_UploadOurs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadOurs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Writes 2^17 words of 8 bytes, 1 MiB, at a time, so the file is never held whole in memory, which
// would raise the resident size measured later. Random words barely compress, and the fixed seed
// repeats them.
void writeInput() {
  std::mt19937_64 random(42);
  std::vector<uint64_t> block(1 << 17);
  FILE* f = std::fopen(g.input.c_str(), "wb");
  if (!f) die("cannot write the input file");
  for (int64_t written = 0; written < g.size;) {
    for (auto& v : block) v = random();
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(g.size - written, static_cast<int64_t>(block.size() * 8)));
    std::fwrite(block.data(), 1, n, f);
    written += static_cast<int64_t>(n);
  }
  std::fclose(f);
}

void signIn() {
  struct Login : tw::UserCenterListener {
    void loginRet(std::shared_ptr<tw::User>, int32_t c, const std::any&, uint32_t) override {
      code = c, done = true;
    }
    // Starts as a failure, so only a reported 0 counts as signed in.
    int32_t code = -1;
    bool done = false;
  };
  auto l = std::make_shared<Login>();
  tw::BpFeedBox::instance().login("tarnwick", "tarnwick", std::nullopt, std::any(), l);
  if (!waitFor([&] { return l->done; }, 60) || l->code != 0) die("cannot sign in");
  g.user = tw::BpFeedBox::instance().getUserId().value_or("");
}

// The drive file that both downloads fetch: put there by our upload, found by listing.
void placeSource() {
  uploadOurs("/bench/source.bin", nullptr);
  struct List : tw::FileListener {
    void getUserFileListRet(std::shared_ptr<tw::BpFileList> l, int32_t, const std::any&,
                            uint32_t) override {
      list = std::move(l), done = true;
    }
    std::shared_ptr<tw::BpFileList> list;
    bool done = false;
  };
  auto l = std::make_shared<List>();
  tw::BpFileImpl::getUserFileListWithOffset(g.user, "/bench", 0, {}, l);
  if (!waitFor([&] { return l->done; }, 60) || !l->list) die("cannot list the drive");
  for (auto& f : l->list->mFileList) {
    // Without a match the URL stays empty, and the check below ends the run.
    if (f->mFileName == "source.bin") g.downloadUrl = f->mDownloadUrl;
  }
  if (g.downloadUrl.empty()) die("the source file is not in the drive");
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = 256;
  // A leading digit marks the size: "64 --benchmark_filter=x" gives 64 MiB and leaves the flag as
  // the first argument.
  if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') {
    megabytes = std::atoll(argv[1]);
    argv[1] = argv[0];  // the benchmark flags follow the program's name
    --argc, ++argv;
  }
  g.size = megabytes << 20;
  g.dir = fs::temp_directory_path() / ("tw_bench_cloud_" + std::to_string(getpid()));
  fs::create_directories(g.dir);
  g.input = (g.dir / "input.bin").string();
  writeInput();
  // Set before the first client call, so that client code reading it finds the scratch folder.
  setenv("TARNWICK_HOME", (g.dir / "home").c_str(), 1);
  tw::rt::setLogSink([](std::string_view) {});  // progress lines would only slow the figure

  tw::test::StandinProcess standin;
  if (!standin.running()) die(standin.why().c_str());
  standin.exportRoots();
  g.standin = &standin;
  g.loop = tw::rt::RunLoop::create();
  g.loop->bindToCurrentThread();
  signIn();
  placeSource();
  const int64_t beforeKiB = residentKiB();
  // Placing the source already ran a Sampler, so its peak is cleared before the timed transfers.
  g.peakKiB = 0;

  std::printf("cloud transfers of %lld MiB against the stand-in on 127.0.0.1\n",
              static_cast<long long>(megabytes));
  const int rc = tw::bench::runComparisons(
      argc, argv,
      {{"upload (BpTaskManager vs curl -T)", "ms", "BM_UploadOurs", "BM_UploadCurl"},
       {"download (BpTaskManager vs curl -o)", "ms", "BM_DownloadOurs", "BM_DownloadCurl"}});
  std::printf("client resident memory: %.1f MiB before the timed transfers, peak %.1f MiB\n",
              beforeKiB / 1024.0, g.peakKiB / 1024.0);
  g.loop.reset();
  std::error_code ec;
  // The error code form keeps a failed cleanup from throwing and losing rc.
  fs::remove_all(g.dir, ec);
  return rc;
}
