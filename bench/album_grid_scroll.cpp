// Scrolling the backup grid over a folder library of 5,000 photos from top to bottom, a screen
// at a time, each stop drawn once its thumbnails have come: the resident memory must not grow
// with the library past what the grid's thumbnail cache may hold (the cells are reused; the
// cache is bounded). Printed for the first pass (the library makes its thumbnail files) and a
// second one (they are read back), beside the cache's bound.
//
// TW_BENCH_PHOTOS sets another number of photos.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/album/AlbumThumbnailCache.h"
#include "app/album/LocalAlbumManager.h"
#include "app/album/ResourceShowBaseController.h"
#include "media/Bitmap.h"
#include "media/JpegEncoder.h"
#include "platform/FolderPhotoAsset.h"
#include "platform/FolderPhotoLibrary.h"
#include "rt/RunLoop.h"
#include "support/BenchProcess.h"
#include "ui/MainThread.h"
#include "ui/render/Renderer.h"

namespace {

namespace fs = std::filesystem;

// viewDidLoad asks for the photos itself, so loading the view is all it takes to start the
// listing; main then waits for filtItemList to fill.
class Grid : public tw::ResourceShowBaseController {
 public:
  Grid() : ResourceShowBaseController(tw::AlbumGridModeBackup) {}
  void viewDidLoad() override {
    ResourceShowBaseController::viewDidLoad();
    requestPhotos();
  }
};

struct Pass {
  // Readings are taken only after a stop has been drawn: beforeKiB once the top screen is up, so
  // growth leaves that screen out, and peakKiB once per stop, so a spike between two stops goes
  // unseen.
  int64_t beforeKiB = 0, afterKiB = 0, peakKiB = 0;
  int stops = 0;
  double seconds = 0;
};

// Looks at the visible rows alone. A slot without an entry, as in a last row that is not full,
// counts as shown, since no picture will ever come for it. The cast relies on the table holding
// nothing but LocalBackupCell rows.
bool allShown(tw::ResourceShowBaseController& grid) {
  for (auto* cell : grid.tableView()->visibleCells()) {
    auto* row = static_cast<tw::LocalBackupCell*>(cell);
    for (int k = 0; k < tw::LocalBackupCell::kTilesPerRow; ++k)
      if (row->entry(k) && !row->tile(k)->image()) return false;
  }
  return true;
}

Pass scrollThrough(tw::ResourceShowBaseController& grid, tw::rt::RunLoop& loop,
                   tw::ui::Renderer& renderer) {
  Pass pass;
  auto& table = *grid.tableView();
  // The order matters: the layout puts the rows of the new offset in place, so that allShown looks
  // at those and not at the ones scrolled away. The wait ends after 30 s at the latest, and the
  // stop is then drawn with whatever has come.
  auto show = [&](double y) {
    table.setContentOffset({0, y});
    table.layoutIfNeeded();
    loop.runUntil([&] { return allShown(grid); }, 30);
    grid.view().layoutIfNeeded();
    renderer.render(grid.view());
    pass.peakKiB = std::max(pass.peakKiB, tw::bench::residentKiB());
    ++pass.stops;
  };
  show(0);
  pass.beforeKiB = tw::bench::residentKiB();
  // With a content height of 1000 and a table height of 460, bottom is 540 and the stops are 0,
  // 460 and 540. Content shorter than the table gives bottom 0 and two stops, both at the top. The
  // table's height is also the step, so it must be above zero for the loop to end.
  const double bottom = std::max(0.0, table.contentSize().height - table.bounds().height);
  // The clock starts after the top stop, which is counted in stops but not in seconds.
  const double start = tw::ui::now();
  for (double y = table.bounds().height; y < bottom; y += table.bounds().height) show(y);
  show(bottom);
  pass.seconds = tw::ui::now() - start;
  pass.afterKiB = tw::bench::residentKiB();
  return pass;
}

}  // namespace

int main() {
  const char* n = std::getenv("TW_BENCH_PHOTOS");
  // Zero, a negative number or text that is no number falls back to 5000.
  const int photos = n && std::atoi(n) > 0 ? std::atoi(n) : 5000;
  auto loop = tw::rt::RunLoop::create();
  tw::ui::setMainLoop(loop);

  std::string tmpl = (fs::temp_directory_path() / "tw-grid-bench-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the path is copied to base only afterwards.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path base = tmpl;
  const fs::path root = base / "Pictures";
  for (int i = 0; i < photos; ++i) {
    auto bitmap = tw::media::Bitmap::create(200, 150);
    // The casts wrap at 256: photo 40 gets 24, 8 and 40, and photo 256 has the colour of photo 0
    // again.
    bitmap->fill(static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i),
                 255);
    auto jpeg = tw::media::JpegEncoder::encode(*bitmap, {.quality = 80});
    // 500 photos go to a folder: photo 1234 lands in Album2, and the default 5000 fill Album0 to
    // Album9.
    const fs::path folder = root / ("Album" + std::to_string(i / 500));
    fs::create_directories(folder);
    const fs::path path = folder / ("IMG_" + std::to_string(i) + ".jpg");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, jpeg->data(), jpeg->size()) != static_cast<ssize_t>(jpeg->size()))
      return 1;
    ::close(fd);
  }

  tw::LocalAlbumManager::Options options;
  options.library = std::make_shared<tw::plat::FolderPhotoLibrary>(root, base / "thumbs");
  options.documentsDir = base / "Documents";
  // The grid is handed no manager of its own, so the shared one is set before the grid is made.
  tw::LocalAlbumManager::useInstance(tw::LocalAlbumManager::create(options));
  const int64_t startKiB = tw::bench::residentKiB();
  auto grid = std::make_shared<Grid>();
  grid->view();
  loop->runUntil([&] { return !grid->filtItemList().empty(); }, 120);
  tw::ui::Renderer renderer({320, 460}, 2);
  // Read after the renderer is made, so the printed cost of listing includes the grid's view and
  // the renderer.
  const int64_t listedKiB = tw::bench::residentKiB();

  const Pass first = scrollThrough(*grid, *loop, renderer);
  const Pass second = scrollThrough(*grid, *loop, renderer);
  const auto& cache = tw::AlbumThumbnailCache::shared();
  const int64_t side = tw::plat::FolderPhotoAsset::kThumbnailPixels;
  // The most the cache's pixels can take, at 4 bytes each: 100 pictures with a side of 150 would
  // give 9,000,000 bytes, or 8789 KiB after the division.
  const int64_t boundKiB = static_cast<int64_t>(cache.capacity()) * side * side * 4 / 1024;
  std::printf("grid of %d photos: listing them took %lld KiB\n", photos,
              static_cast<long long>(listedKiB - startKiB));
  for (const auto& [name, pass] : {std::pair{"first pass (thumbnails made)", first},
                                   std::pair{"second pass (thumbnails read back)", second}}) {
    std::printf(
        "%s: %d stops in %.1f s; resident %lld KiB at the top, %lld KiB at the bottom (grew "
        "%lld KiB), peak %lld KiB; the thumbnail cache holds at most %zu pictures, %lld KiB\n",
        name, pass.stops, pass.seconds, static_cast<long long>(pass.beforeKiB),
        static_cast<long long>(pass.afterKiB),
        static_cast<long long>(pass.afterKiB - pass.beforeKiB),
        static_cast<long long>(pass.peakKiB), cache.capacity(), static_cast<long long>(boundKiB));
  }
  std::printf("%llu cells asked for, %zu in the reuse pool\n",
              static_cast<unsigned long long>(grid->tableView()->cellRequests()),
              grid->tableView()->reusePoolSize());
  // Measured from the top of the first pass to the bottom of the second, so growth in either
  // counts. The peak is printed but does not enter the verdict.
  const bool bounded = second.afterKiB - first.beforeKiB <= boundKiB + 8 * 1024;
  std::printf("growth over both passes %s the cache's bound (+8 MiB margin)\n",
              bounded ? "stays within" : "EXCEEDS");
  grid.reset();
  tw::LocalAlbumManager::useInstance(nullptr);
  std::error_code ec;
  fs::remove_all(base, ec);
  // 2 stands for growth past the bound, apart from the 1 returned when the setup fails.
  return bounded ? 0 : 2;
}
