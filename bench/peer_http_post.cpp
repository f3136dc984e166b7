// A large POST from the peer URL loader to the peer HTTP server on loopback, the body streamed
// from a file and written to a file by the server's delegate, against `curl --data-binary @file`
// into a plain TCP sink (socat) writing to the same disk, in the same run. Prints both rates,
// their ratio and how much the process's resident memory grew while ours ran.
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
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpResponse.h"
#include "peer/http/TpURLLoader.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "support/BenchProcess.h"

// Generates a file of pseudo-random bytes, then sends it in three rounds, each timing first our
// own transfer and then the baseline, and keeps the fastest time of each side. In ours() the bytes
// go from the input file through the loader and loopback to FileSink, whose 200 answer lets Done
// end the wait. ours() takes the calling thread's run loop, so main has to bind one before the
// first round.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tw::bench::residentKiB;

// Writes each POST to the sink file as it arrives.
class FileSink : public tw::HTTPServerDelegate {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}
  // Opening with "wb" empties the file left by the previous round, so the size check in ours()
  // sees this round's bytes alone.
  void onReceiveRequest(const std::shared_ptr<tw::HttpRequest>&) override {
    std::lock_guard lock(mutex_);
    file_ = std::fopen(path_.c_str(), "wb");
  }
  void onReceiveRequestPostData(const std::shared_ptr<tw::HttpRequest>&, const char* data,
                                size_t length) override {
    std::lock_guard lock(mutex_);
    // Data is dropped when the open failed; the size check in ours() then fails the run.
    if (file_ && length) std::fwrite(data, 1, length, file_);
  }
  void onReceivePostRequestFinished(const std::shared_ptr<tw::HttpRequest>& request) override {
    {
      // Closing flushes stdio's buffer before the 200 goes out, so the file has its full length
      // once the client sees the answer. The inner scope releases the mutex before responding.
      std::lock_guard lock(mutex_);
      if (file_) std::fclose(file_);
      file_ = nullptr;
    }
    request->response(200, "OK");
  }

 private:
  std::string path_;
  std::mutex mutex_;
  FILE* file_ = nullptr;
};

class Done : public tw::TpURLLoaderDelegate {
 public:
  // Starts nonzero so that a wait that ends without onComplete counts as a failure.
  int code = 1;
  int status = 0;
  bool done = false;
  void onResponse(int32_t s, const tw::rt::HttpConnection::Headers&, tw::TpURLLoader&) override {
    status = s;
  }
  void onComplete(int32_t c, tw::TpURLLoader&) override {
    code = c;
    done = true;
  }
};

double ours(const std::string& input, const std::string& output, int64_t size,
            int64_t* rssGrowthKiB) {
  auto loop = tw::rt::RunLoop::currentShared();
  tw::WebServerOptions options;
  options.bindAddress = "127.0.0.1";
  // Port 0 lets the system pick a free one, which is why the URL is built from server->port()
  // after startServer().
  options.port = 0;
  auto server = tw::HTTPServer::create(options);
  auto sink = std::make_shared<FileSink>(output);
  server->setDelegate(sink);
  server->startServer();

  std::atomic<bool> sampling{true};
  std::atomic<int64_t> peak{0};
  // Taken once the server is up, so its startup is not counted as growth.
  int64_t before = residentKiB();
  std::thread sampler([&] {
    while (sampling) {
      // Only this thread writes the peak, so a separate load and store lose no update.
      peak = std::max<int64_t>(peak, residentKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto done = std::make_shared<Done>();
  tw::TpURLLoader loader;
  loader.setUrl("http://127.0.0.1:" + std::to_string(server->port()) + "/bench.bin");
  loader.setHttpMethodPostWithInputStream(tw::rt::HttpConnection::fileBody(input), size);
  loader.setMDelegate(done);
  auto start = Clock::now();
  loader.run();
  loop->runUntil([&] { return done->done; }, 600);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The sampler uses locals by reference and must be joined before they go; joining also settles
  // the peak before it is read.
  sampling = false;
  sampler.join();
  server->stopServer();
  *rssGrowthKiB = peak - before;
  if (done->code != 0 || done->status != 200 ||
      static_cast<int64_t>(fs::file_size(output)) != size) {
    std::fprintf(stderr, "our transfer failed: code %d status %d\n", done->code, done->status);
    std::exit(1);
  }
  return seconds;
}

pid_t spawn(const std::vector<std::string>& args) { return tw::bench::spawnSilenced(args); }

void end(pid_t pid) {
  // kill() with 0 or -1 would signal a whole group of processes instead of one child.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The time until the sink file holds the whole body (plus the request head curl sends).
double baseline(const std::string& input, const std::string& output, int64_t size, int port) {
  std::error_code ignored;
  // A leftover file would satisfy both the existence wait and the size test below at once.
  fs::remove(output, ignored);
  pid_t sink =
      spawn({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
             "OPEN:" + output + ",creat,trunc"});
  if (sink <= 0) {
    std::fprintf(stderr, "socat is missing (scripts/setup installs it)\n");
    std::exit(1);
  }
  // Wait until the sink listens.
  for (int i = 0; i < 200 && !fs::exists(output); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto start = Clock::now();
  // The empty "Expect:" stops curl from waiting for a 100 Continue. The one-way sink never
  // answers, so completion is judged by the file's size, not by curl's exit.
  pid_t client = spawn({"curl", "-s", "-o", "/dev/null", "-H", "Expect:", "--data-binary",
                        "@" + input, "http://127.0.0.1:" + std::to_string(port) + "/bench.bin"});
  for (;;) {
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0 && st.st_size >= size) break;
    if (std::chrono::duration<double>(Clock::now() - start).count() > 600) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  end(client);
  end(sink);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 512;
  // The default of 512 becomes 536,870,912 bytes.
  const int64_t size = megabytes << 20;
  fs::path dir = fs::temp_directory_path() / ("tw_bench_peer_http_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string input = (dir / "input.bin").string();
  {
    std::mt19937_64 random(42);
    // 131,072 words of 8 bytes make a block of 1 MiB.
    std::vector<uint64_t> block(1 << 17);
    FILE* f = std::fopen(input.c_str(), "wb");
    for (int64_t written = 0; written < size;) {
      for (auto& v : block) v = random();
      size_t n = std::min<int64_t>(size - written, static_cast<int64_t>(block.size() * 8));
      std::fwrite(block.data(), 1, n, f);
      written += static_cast<int64_t>(n);
    }
    std::fclose(f);
  }
  auto loop = tw::rt::RunLoop::create();
  loop->bindToCurrentThread();
  tw::rt::setLogSink([](std::string_view) {});  // progress lines would only slow the figure

  double best = 1e9, bestBase = 1e9;
  int64_t growth = 0;
  for (int round = 0; round < 3; ++round) {
    int64_t g = 0;
    best = std::min(best, ours(input, (dir / "ours.bin").string(), size, &g));
    growth = std::max(growth, g);
    // Each round listens on its own port, 39000 to 39002.
    bestBase =
        std::min(bestBase, baseline(input, (dir / "base.bin").string(), size, 39000 + round));
  }
  double mb = static_cast<double>(size) / (1 << 20);
  std::printf("peer POST %lld MiB, best of 3 rounds\n", static_cast<long long>(megabytes));
  std::printf("  TpURLLoader -> HTTPServer -> file : %8.1f MiB/s\n", mb / best);
  std::printf("  curl --data-binary -> socat -> file: %8.1f MiB/s\n", mb / bestBase);
  // Times are inverse to rates, so baseline time goes on top: 4 s against our 2 s prints 2.00, and
  // above 1 means ours is faster.
  std::printf("  ratio (ours / baseline)            : %8.2f\n", bestBase / best);
  std::printf("  resident memory growth during ours : %8.1f MiB\n", growth / 1024.0);
  fs::remove_all(dir);
  return 0;
}
