// Downsizing an 8000 x 6000 JPEG: the peak resident memory the downsizing adds, beside the
// model's budget, and beside a plain full-size decode of the same file in the same run. Each
// figure is taken in a child process of its own, so the peaks do not mix.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/album/LargeImageDownsizer.h"
#include "media/ImageDecoder.h"
#include "media/JpegEncoder.h"

namespace {

int64_t statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  }
  return 0;
}

struct Figure {
  int64_t addedKiB = -1;  // peak resident size above the size before the work
  double seconds = 0;
  bool ok = false;
};

Figure inChild(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int64_t before = statusKiB("VmRSS");
    auto start = std::chrono::steady_clock::now();
    Figure f;
    f.ok = work();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.addedKiB = statusKiB("VmHWM") - before;
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  Figure f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

}  // namespace

int main() {
  using namespace tw;
  const auto folder =
      std::filesystem::temp_directory_path() / ("tw-bench-large-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "photo-8000x6000.jpg";
  // Made in a child, so the full-size picture it encodes from is not in the parent's pages.
  Figure made = inChild([&] {
    auto bitmap = media::Bitmap::create(8000, 6000);
    if (!bitmap) return false;
    for (uint32_t y = 0; y < 6000; ++y) {
      uint8_t* row = bitmap->row(y);
      for (uint32_t x = 0; x < 8000; ++x, row += 4) {
        row[0] = uint8_t(x * 255 / 8000);
        row[1] = uint8_t(y * 255 / 6000);
        row[2] = uint8_t((x ^ y) & 0xFF);
        row[3] = 255;
      }
    }
    auto jpeg = media::JpegEncoder::encode(*bitmap);
    if (!jpeg) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    return true;
  });
  if (!made.ok) {
    std::fprintf(stderr, "could not make the test photo\n");
    return 1;
  }

  std::printf("downsizing an 8000 x 6000 JPEG (%.1f MB file)\n",
              double(std::filesystem::file_size(path)) / 1e6);
  for (int budgetMB : {30, 60, 120}) {
    uint32_t width = 0, height = 0;
    Figure f = inChild([&] {
      // As the picture view runs it: on a worker, with the previews shown on the loop.
      auto loop = rt::RunLoop::create();
      bool done = false, ok = false;
      LargeImageDownsizer::Observers observers;
      observers.onProgress = [](media::Bitmap) {};
      auto downsizer = LargeImageDownsizer::start(
          path, budgetMB, loop,
          [&](std::optional<media::Bitmap> picture) {
            done = true;
            ok = picture.has_value();
            if (ok) {
              width = picture->width();
              height = picture->height();
            }
          },
          observers);
      loop->runUntil([&] { return done; }, 600);
      return ok;
    });
    const auto plan = LargeImageDownsizer::plan(8000, 6000, budgetMB);
    const double peakMB = double(f.addedKiB) / 1024;
    const double limitMB = budgetMB * 1.1;
    std::printf(
        "  budget %3d MB: output %ux%u, peak added %6.1f MB beside the budget + 10%% of %5.1f MB: "
        "%s, %.2f s%s\n",
        budgetMB, plan ? plan->width : 0, plan ? plan->height : 0, peakMB, limitMB,
        peakMB <= limitMB ? "within" : "ABOVE", f.seconds, f.ok ? "" : " FAILED");
    (void)width;
    (void)height;
  }
  Figure full = inChild([&] {
    media::DecodeOptions options;
    options.maxPixels = uint64_t{8000} * 6000;
    return media::ImageDecoder::decodeFile(path, options).ok();
  });
  std::printf("  baseline, a full-size decode of the same file: peak added %6.1f MB, %.2f s%s\n",
              double(full.addedKiB) / 1024, full.seconds, full.ok ? "" : " FAILED");
  std::filesystem::remove_all(folder);
  return 0;
}
