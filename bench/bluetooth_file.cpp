// One large file between two Bluetooth transports over the rendezvous session on this machine
// (announce, ready, 512-byte blocks, a 128 KiB chunk per command round trip), written to a
// file by the receiving side, against socat copying the same bytes over a UNIX socket into a
// file, in the same run. Prints both times, their ratio and the peak resident memory of ours.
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tw::bench::residentKiB;

// Takes one file at a time, in the order request, data, complete: onFileData writes to file_
// unchecked, so a request that returned 0 must come first. The bytes go to the path given at
// construction, whatever the request says.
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
    // Closing also writes out what stdio still buffers; until then the file on disk may be shorter
    // than what was received.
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
  // Stays at -1 until onComplete is called, so a wait that runs out of time is taken for a failed
  // transfer by the check in ours.
  int32_t code = -1;
  bool done = false;
};

// Makes one end of the pair and starts its discovery at once. Both ends get the same root and loop
// and differ only in id and name.
std::shared_ptr<tw::BlueToothInterface> transport(const fs::path& root, const std::string& id,
                                                  const std::string& name,
                                                  const std::shared_ptr<tw::rt::RunLoop>& loop) {
  tw::BlueToothInterface::Config c;
  c.ownPeerId = id;
  c.ownName = name;
  c.loop = loop;
  // Captures by value, because the transport keeps this factory and may call it after the function
  // has returned, when references to its parameters would dangle.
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

double ours(const fs::path& dir, const std::string& input, const std::string& output,
            int64_t* peakKiB) {
  auto loop = tw::rt::RunLoop::currentShared();
  const fs::path root = dir / "rendezvous";
  auto sender = transport(root, "020000000001", "sender", loop);
  auto receiver = transport(root, "020000000002", "receiver", loop);
  auto writer = std::make_shared<FileWriter>(output);
  receiver->setTransferWatcher(writer);
  // Discovery is waited for here, before the clock starts, so it is not part of the measured time.
  if (!loop->runUntil([&] { return sender->getDeviceList().size() == 1; }, 30)) {
    std::fprintf(stderr, "the transports did not find each other\n");
    std::exit(1);
  }
  std::atomic<bool> sampling{true};
  std::atomic<int64_t> peak{0};
  // A thread of its own, since this one is busy in runUntil during the transfer. It alone writes
  // peak, so reading and then storing loses no update. Sender and receiver share the process, so
  // the figure covers both, and a spike shorter than the 5 ms pause can be missed.
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max<int64_t>(peak, residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto peer = std::make_shared<tw::TpPeer>();
  // Must equal the id the receiver was created with above.
  peer->mPeerId = "020000000002";
  auto done = std::make_shared<Done>();
  const auto start = Clock::now();
  sender->sendFileWithPath(input, peer, {}, done);
  loop->runUntil([&] { return done->done; }, 1200);
  // Taken before the join, so that the sampler's last sleep does not count as transfer time.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sampling = false;
  sampler.join();
  *peakKiB = peak;
  if (done->code != 0 || fs::file_size(output) != fs::file_size(input)) {
    std::fprintf(stderr, "our transfer failed: code %d\n", done->code);
    std::exit(1);
  }
  sender->stopDiscover();
  receiver->stopDiscover();
  return seconds;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which has to stay unchanged until posix_spawnp returns; the
  // list must end in a null pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number and leaves pid unspecified on failure, so it is set back
  // to -1 for the caller to test.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

double baseline(const fs::path& dir, const std::string& input, const std::string& output) {
  const std::string socket = (dir / "baseline.sock").string();
  std::error_code ignored;
  fs::remove(output, ignored);
  // A socket file left behind would keep the listener from binding, and would also end the wait
  // below before anyone listens.
  fs::remove(socket, ignored);
  pid_t sink = spawn({"socat", "-u", "UNIX-LISTEN:" + socket, "OPEN:" + output + ",creat,trunc"});
  if (sink <= 0) {
    std::fprintf(stderr, "socat is missing (scripts/setup installs it)\n");
    std::exit(1);
  }
  // Up to 500 waits of 10 ms, about 5 s, for the listener to create its socket; a source started
  // earlier would find nothing to connect to. This stays outside the measured time.
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = Clock::now();
  pid_t source = spawn({"socat", "-u", "OPEN:" + input, "UNIX-CONNECT:" + socket});
  waitpid(source, nullptr, 0);
  // The sink ends only after it has read to the end of the stream, so waiting for it too puts the
  // writing of the output file into the time. Starting the source process is included as well.
  waitpid(sink, nullptr, 0);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 256;
  // The shift turns MiB into bytes: 256 becomes 268,435,456.
  const int64_t size = megabytes << 20;
  const fs::path dir =
      fs::temp_directory_path() / ("tw_bench_bluetooth_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string input = (dir / "input.bin").string();
  {
    // The fixed seed gives the same bytes in every run, so runs can be compared.
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);
    FILE* f = std::fopen(input.c_str(), "wb");
    for (int64_t written = 0; written < size;) {
      for (auto& v : block) v = random();
      // A block is 131,072 values of 8 bytes, exactly 1 MiB, and the size is whole MiB, so each
      // round writes a full block. The minimum would matter only for a size in smaller units.
      const size_t n = std::min<int64_t>(size - written, static_cast<int64_t>(block.size() * 8));
      std::fwrite(block.data(), 1, n, f);
      written += static_cast<int64_t>(n);
    }
    std::fclose(f);
  }
  auto loop = tw::rt::RunLoop::create();
  // ours picks the loop up through currentShared, so it has to be bound to this thread before that
  // call.
  loop->bindToCurrentThread();
  tw::rt::setLogSink([](std::string_view) {});  // a line per command would only slow the figure

  int64_t peak = 0;
  const double mine = ours(dir, input, (dir / "ours.bin").string(), &peak);
  const double base = baseline(dir, input, (dir / "base.bin").string());
  std::printf("Bluetooth transport, one %lld MiB file between two instances\n",
              static_cast<long long>(megabytes));
  std::printf("  rendezvous session, commands and blocks: %8.2f s\n", mine);
  std::printf("  socat over a UNIX socket               : %8.2f s\n", base);
  // Above 1 means slower than socat: 6 s against 2 s prints 3.00.
  std::printf("  ratio (ours / baseline)                : %8.2f\n", mine / base);
  std::printf("  peak resident memory during ours       : %8.1f MiB\n", peak / 1024.0);
  fs::remove_all(dir);
  return 0;
}
