// The export of chosen photos: 200 photos of 12 megapixels (4000 x 3000, a quarter of them
// with a quarter-turn Exif tag) exported by the album manager from a folder library, against
// the media layer decoding, turning upright and encoding the same files at full quality in a
// plain loop. The ratio is what the lookups, the pictures' hand-over, the exclusive files,
// content ids and backup records cost on top of the coding itself (the manager's 10 ms pause
// before each lookup included). The photos' thumbnails are made beforehand, as the grid they
// were chosen in has had them made.
//
// TW_BENCH_PHOTOS sets another number of photos. One export takes minutes on a busy machine:
// --benchmark_repetitions=1 gives a single figure of each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/album/LocalAlbumManager.h"
#include "media/Bitmap.h"
#include "media/ImageDecoder.h"
#include "media/ImageScaler.h"
#include "media/JpegEncoder.h"
#include "platform/FolderPhotoAsset.h"
#include "platform/FolderPhotoLibrary.h"
#include "rt/RunLoop.h"
#include "support/RatioBench.h"
#include "ui/MainThread.h"

namespace {

namespace fs = std::filesystem;

int photoCount() {
  const char* n = std::getenv("TW_BENCH_PHOTOS");
  return n && std::atoi(n) > 0 ? std::atoi(n) : 200;
}

// A JPEG of 4000 x 3000 with some detail, so that it codes like a photo rather than a flat fill.
std::vector<uint8_t> photo(int seed, uint16_t orientation) {
  const uint32_t w = 4000, h = 3000;
  auto bitmap = tw::media::Bitmap::create(w, h);
  uint32_t noise = 2463534242u + static_cast<uint32_t>(seed);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const uint8_t grain = noise & 15;
      bitmap->setPixel(x, y, static_cast<uint8_t>((x * 255 / w + seed * 40) + grain),
                       static_cast<uint8_t>(y * 255 / h + grain),
                       static_cast<uint8_t>(((x + y) / 16 % 2) * 80 + grain), 255);
    }
  auto jpeg = *tw::media::JpegEncoder::encode(*bitmap, {.quality = 92});
  if (orientation <= 1) return jpeg;
  std::vector<uint8_t> app1 = {0xFF,
                               0xE1,
                               0,
                               0,
                               'E',
                               'x',
                               'i',
                               'f',
                               0,
                               0,
                               'M',
                               'M',
                               0,
                               0x2A,
                               0,
                               0,
                               0,
                               8,
                               0,
                               1,
                               0x01,
                               0x12,
                               0,
                               3,
                               0,
                               0,
                               0,
                               1,
                               static_cast<uint8_t>(orientation >> 8),
                               static_cast<uint8_t>(orientation),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};
  app1[2] = static_cast<uint8_t>((app1.size() - 2) >> 8);
  app1[3] = static_cast<uint8_t>(app1.size() - 2);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

struct Library {
  fs::path base;
  fs::path root;
  std::vector<fs::path> files;

  Library() {
    std::string tmpl = (fs::temp_directory_path() / "tw-album-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    base = tmpl;
    root = base / "Pictures";
    fs::create_directories(root);
    // Few distinct pictures, many files: making 12-megapixel photos is slow in itself.
    std::vector<std::vector<uint8_t>> kinds;
    for (int k = 0; k < 4; ++k) kinds.push_back(photo(k, k == 3 ? 6 : 1));
    for (int i = 0; i < photoCount(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      const fs::path path = root / name;
      const auto& bytes = kinds[static_cast<size_t>(i) % kinds.size()];
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
      ::close(fd);
      files.push_back(path);
      // Photos are chosen in the grid, which has had the library make their thumbnails.
      (void)tw::plat::FolderPhotoAsset(root, name, tw::plat::PhotoAsset::Type::kPhoto,
                                       base / "thumbs")
          .thumbnail();
    }
  }
  ~Library() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

Library& library() {
  static Library lib;
  return lib;
}

class Listing : public tw::LocalAlbumDelegate {
 public:
  tw::FileItemList photos;
  int32_t index = -1, total = -1;
  void arrayOfAllFile(tw::FileItemList files) override { photos = std::move(files); }
  void currentFileIndex(int32_t i, int32_t t) override {
    index = i;
    total = t;
  }
};

void BM_ManagerExport(benchmark::State& state) {
  Library& lib = library();
  auto loop = tw::ui::mainLoopShared();
  auto photoSource = std::make_shared<tw::plat::FolderPhotoLibrary>(lib.root, lib.base / "thumbs");
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A store of its own each time, so nothing is reused from a record.
    tw::LocalAlbumManager::Options options;
    options.library = photoSource;
    options.documentsDir = lib.base / ("Documents" + std::to_string(run++));
    auto manager = tw::LocalAlbumManager::create(options);
    auto observer = std::make_shared<Listing>();
    manager->getDataWithObserver(observer);
    loop->runUntil([&] { return !observer->photos.empty(); }, 120);
    state.ResumeTiming();
    manager->getFileImageWithArray(observer->photos, true);
    loop->runUntil([&] { return observer->total > 0 && observer->index == observer->total; }, 3600);
    state.PauseTiming();
    size_t exported = 0;
    for (const auto& p : observer->photos) exported += !p->mLocalPath.empty();
    if (exported != lib.files.size()) state.SkipWithError("not every photo was exported");
    manager.reset();
    fs::remove_all(options.documentsDir);
    state.ResumeTiming();
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(lib.files.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void BM_MediaLoop(benchmark::State& state) {
  Library& lib = library();
  const fs::path out = lib.base / "loop";
  fs::create_directories(out);
  for (auto _ : state) {
    for (size_t i = 0; i < lib.files.size(); ++i) {
      auto decoded = tw::media::ImageDecoder::decodeFile(lib.files[i]);
      if (!decoded.ok()) std::abort();
      auto upright = tw::media::ImageScaler::orient(decoded.bitmap, decoded.info.orientation);
      auto jpeg = tw::media::JpegEncoder::encode(*upright, {.quality = 100});
      const fs::path path = out / (std::to_string(i) + ".jpg");
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::write(fd, jpeg->data(), jpeg->size()) != static_cast<ssize_t>(jpeg->size()))
        std::abort();
      ::close(fd);
    }
  }
  state.counters["photos/s"] = benchmark::Counter(static_cast<double>(lib.files.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_ManagerExport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MediaLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  tw::ui::setMainLoop(tw::rt::RunLoop::create());
  return tw::bench::runComparisons(
      argc, argv,
      {{"export of " + std::to_string(photoCount()) +
            " photos of 12 megapixels against decoding and encoding them in a plain loop",
        "ms", "BM_ManagerExport", "BM_MediaLoop"}});
}
