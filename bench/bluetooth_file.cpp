// One large file between two Bluetooth transports over the rendezvous session on this machine
// (announce, ready, 512-byte blocks, a 128 KiB chunk per command round trip), written to a
// file by the receiving side, against socat copying the same bytes over a UNIX socket into a
// file, alternating in the same run. Prints the min, median and max of both, their ratio and
// the peak resident memory of ours.
//
//   bench_bluetooth_file [MiB] [benchmark flags]      (256 MiB unless a number comes first)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer/bluetooth/BlueToothInterface.h"
#include "peer/bluetooth/RendezvousSession.h"
#include "peer/model/TpPeer.h"
#include "peer/task/ITpCommunicationListener.h"
#include "peer/transfer/ITpTransferWatcherListener.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "support/BenchProcess.h"
#include "support/RatioBench.h"

// Both transports live in this one process and share one run loop, which main binds to its own
// thread and which turns only inside runUntil. Main fills the global setup before any benchmark
// runs: the input file, the loop, two transports that have found each other and the writer on the
// receiving one. BM_Ours then sends the input and turns the loop until the sender's listener is
// told the result, while BM_Socat starts two processes and waits for them to end. Each side
// deletes its old output first and ends the program if the new file's size differs from the
// input's.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tw::bench::residentKiB;

struct Setup {
  fs::path dir;
  std::string input;
  std::shared_ptr<tw::rt::RunLoop> loop;
  std::shared_ptr<tw::BlueToothInterface> sender;
  std::shared_ptr<tw::BlueToothInterface> receiver;
  // The highest reading over all rounds of BM_Ours, printed by main at the end.
  int64_t peakKiB = 0;
};
Setup g;

[[noreturn]] void die(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::exit(1);
}

// Writes to the path given at construction, whatever name the sender announces. The file is open
// from onFileRequest to onFileComplete, and "wb" empties it at each request, so one writer serves
// every repetition, one transfer at a time.
class FileWriter : public tw::ITpTransferWatcherListener {
 public:
  explicit FileWriter(std::string path) : path_(std::move(path)) {}
  int32_t onFileRequest(const std::string&, const std::shared_ptr<tw::TpDevice>&,
                        const std::string&, const std::string&) override {
    file_ = std::fopen(path_.c_str(), "wb");
    return file_ ? 0 : 1;
  }
  int32_t onFileData(std::string_view data, const std::string&,
                     const std::shared_ptr<tw::TpDevice>&, const std::string&) override {
    std::fwrite(data.data(), 1, data.size(), file_);
    return 0;
  }
  int32_t onFileComplete(const std::string&, const std::shared_ptr<tw::TpDevice>&,
                         const std::string&) override {
    std::fclose(file_);
    file_ = nullptr;
    return 0;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
};

struct Done : tw::ITpCommunicationListener {
  void onComplete(int32_t c) override {
    code = c;
    done = true;
  }
  // Stays -1 until onComplete comes, so a transfer that runs out of time also fails the check for
  // 0 in BM_Ours.
  int32_t code = -1;
  bool done = false;
};

std::shared_ptr<tw::BlueToothInterface> transport(const fs::path& root, const std::string& id,
                                                  const std::string& name,
                                                  const std::shared_ptr<tw::rt::RunLoop>& loop) {
  tw::BlueToothInterface::Config c;
  c.ownPeerId = id;
  c.ownName = name;
  c.loop = loop;
  // Captured by value: the factory is stored in the config and can be called after this function's
  // reference parameters are gone.
  c.sessions = [root, name,
                loop](const std::string& sessionId) -> std::unique_ptr<tw::PeerSession> {
    tw::RendezvousSession::Options o;
    o.root = root;
    o.sessionId = sessionId;
    o.displayName = name;
    o.loop = loop;
    return std::make_unique<tw::RendezvousSession>(o);
  };
  auto t = tw::BlueToothInterface::create(c);
  t->startDiscover();
  return t;
}

void BM_Ours(benchmark::State& state) {
  const std::string output = (g.dir / "ours.bin").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(output, ignored);
    std::atomic<bool> sampling{true};
    std::atomic<int64_t> peak{0};
    std::thread sampler([&] {
      while (sampling) {
        // This thread is the only writer of peak, so reading it and then storing the larger value
        // loses no update.
        peak = std::max<int64_t>(peak, residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto peer = std::make_shared<tw::TpPeer>();
    // Must equal the id main gives the receiver, as this is how the sender is told where the file
    // goes.
    peer->mPeerId = "020000000002";
    auto done = std::make_shared<Done>();
    state.ResumeTiming();
    g.sender->sendFileWithPath(g.input, peer, {}, done);
    g.loop->runUntil([&] { return done->done; }, 1200);
    state.PauseTiming();
    // The thread uses this round's locals by reference, so it has to be stopped and joined before
    // they go out of scope; peak is final only after the join.
    sampling = false;
    sampler.join();
    g.peakKiB = std::max<int64_t>(g.peakKiB, peak);
    // With an error code, file_size gives the largest possible value for a missing file, which
    // never matches the input. Bytes still in the writer's stdio buffer would not count either, so
    // the size is right only once onFileComplete has closed the file.
    if (done->code != 0 || fs::file_size(output, ignored) != fs::file_size(g.input))
      die("our transfer failed");
    state.ResumeTiming();
  }
}

// Starts a program found through PATH with its stderr discarded, and returns its pid, or -1 if it
// could not be started. The argument pointers refer to the strings in args, which outlive the
// call.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void BM_Socat(benchmark::State& state) {
  const fs::path& dir = g.dir;
  const std::string& input = g.input;
  const std::string output = (g.dir / "base.bin").string();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string socket = (dir / "baseline.sock").string();
    std::error_code ignored;
    fs::remove(output, ignored);
    // A socket file left from the round before would end the wait below before the new listener is
    // ready.
    fs::remove(socket, ignored);
    pid_t sink = spawn({"socat", "-u", "UNIX-LISTEN:" + socket, "OPEN:" + output + ",creat,trunc"});
    if (sink <= 0) die("socat is missing (scripts/setup installs it)");
    // Waits up to 500 x 10 ms = 5 s, outside the timing, because the source can connect only once
    // the listener has made its socket.
    for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    state.ResumeTiming();
    pid_t source = spawn({"socat", "-u", "OPEN:" + input, "UNIX-CONNECT:" + socket});
    // The source exits at the end of the input, which closes the connection and lets the sink
    // finish. Waiting for the sink too puts its last writes inside the timed part and leaves no
    // zombie process.
    waitpid(source, nullptr, 0);
    waitpid(sink, nullptr, 0);
    state.PauseTiming();
    if (fs::file_size(output, ignored) != fs::file_size(input)) die("socat's copy is short");
    state.ResumeTiming();
  }
}

// Real time is needed because socat's work is done in other processes, whose CPU time would not
// count as this one's.
BENCHMARK(BM_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Socat)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void writeInput(int64_t size) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937_64 random(42);
  // 131,072 words of 8 bytes, so the file is written 1 MiB at a time.
  std::vector<uint64_t> block(1 << 17);
  FILE* f = std::fopen(g.input.c_str(), "wb");
  if (!f) die("cannot write the input file");
  for (int64_t written = 0; written < size;) {
    for (auto& v : block) v = random();
    const size_t n = std::min<int64_t>(size - written, static_cast<int64_t>(block.size() * 8));
    std::fwrite(block.data(), 1, n, f);
    written += static_cast<int64_t>(n);
  }
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = 256;
  // Only an argument starting with a digit is taken as the size: "64 --benchmark_repetitions=1"
  // gives 64 MiB and leaves the flag as the first argument, while a flag in first place keeps 256.
  if (argc > 1 && argv[1][0] >= '0' && argv[1][0] <= '9') {
    megabytes = std::atoll(argv[1]);
    argv[1] = argv[0];  // the benchmark flags follow the program's name
    --argc, ++argv;
  }
  g.dir = fs::temp_directory_path() / ("tw_bench_bluetooth_" + std::to_string(getpid()));
  fs::create_directories(g.dir);
  g.input = (g.dir / "input.bin").string();
  writeInput(megabytes << 20);
  g.loop = tw::rt::RunLoop::create();
  g.loop->bindToCurrentThread();
  tw::rt::setLogSink([](std::string_view) {});  // a line per command would only slow the figure

  const fs::path root = g.dir / "rendezvous";
  g.sender = transport(root, "020000000001", "sender", g.loop);
  g.receiver = transport(root, "020000000002", "receiver", g.loop);
  // The path must be the one BM_Ours deletes and measures.
  auto writer = std::make_shared<FileWriter>((g.dir / "ours.bin").string());
  g.receiver->setTransferWatcher(writer);
  if (!g.loop->runUntil([&] { return g.sender->getDeviceList().size() == 1; }, 30))
    die("the transports did not find each other");

  std::printf("Bluetooth transport, one %lld MiB file between two instances\n",
              static_cast<long long>(megabytes));
  const int rc = tw::bench::runComparisons(
      argc, argv,
      {{"file (rendezvous session, commands and blocks vs socat over a UNIX socket)", "ms",
        "BM_Ours", "BM_Socat"}});
  std::printf("peak resident memory during ours: %.1f MiB\n", g.peakKiB / 1024.0);
  g.sender->stopDiscover();
  g.receiver->stopDiscover();
  g.sender.reset();
  g.receiver.reset();
  g.loop.reset();
  std::error_code ec;
  fs::remove_all(g.dir, ec);
  return rc;
}
