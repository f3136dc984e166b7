// A folder photo library made in the test, a recording observer of the album manager, and a
// manager over both in a home of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/album/LocalAlbumDelegate.h"
#include "app/album/LocalAlbumManager.h"
#include "media/Bitmap.h"
#include "media/JpegEncoder.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/PictureFiles.h"
#include "support/TempHome.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

class RecordingAlbumObserver : public LocalAlbumDelegate {
 public:
  std::vector<FileItemList> lists;
  std::vector<std::pair<int32_t, int32_t>> progress;
  std::vector<int32_t> states;

  void currentStateOfLocalAlbumManager(int32_t state) override { states.push_back(state); }
  void currentFileIndex(int32_t index, int32_t total) override {
    progress.emplace_back(index, total);
  }
  void arrayOfAllFile(FileItemList files) override { lists.push_back(std::move(files)); }

  bool exportEnded() const {
    return !progress.empty() && progress.back().first == progress.back().second;
  }
};

class AlbumTest : public ::testing::Test {
 protected:
  // A w x h JPEG in a colour of its own (by `hue`, degrees), lighter at its top so that its
  // turn shows, with the Exif orientation tag when `orientation` is not 0.
  static std::vector<uint8_t> photoBytes(int hue, uint32_t w, uint32_t h, uint16_t orientation) {
    auto bitmap = media::Bitmap::create(w, h);
    const double sector = (hue % 360) / 60.0;
    const double x = 1 - std::abs(std::fmod(sector, 2) - 1);
    const int s = static_cast<int>(sector);
    const double rgb[3] = {s == 0 || s == 5 ? 1 : (s == 1 || s == 4 ? x : 0),
                           s == 1 || s == 2 ? 1 : (s == 0 || s == 3 ? x : 0),
                           s == 3 || s == 4 ? 1 : (s == 2 || s == 5 ? x : 0)};
    for (uint32_t row = 0; row < h; ++row) {
      const bool band = row < h / 4;
      for (uint32_t col = 0; col < w; ++col) {
        const double light = band ? 1.0 : 0.45 + 0.55 * col / w;
        auto c = [&](double v) {
          return static_cast<uint8_t>(255 * std::min(1.0, band ? 0.55 + 0.45 * v : v * light));
        };
        bitmap->setPixel(col, row, c(rgb[0]), c(rgb[1]), c(rgb[2]), 255);
      }
    }
    std::vector<uint8_t> jpeg = *media::JpegEncoder::encode(*bitmap);
    if (orientation == 0) return jpeg;
    // The Exif segment the platform tests' helper writes right after SOI.
    const auto tagged = plat::testing::jpegBytes(8, 8, orientation);
    const size_t length = (size_t(tagged[4]) << 8) | tagged[5];
    jpeg.insert(jpeg.begin() + 2, tagged.begin() + 2,
                tagged.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    return jpeg;
  }

  // `pictures` JPEGs of w x h: a third in the root, the rest in "Trip" and "Trip/day2", with
  // the Exif orientations 1, 3, 6 and 8 in turn; and a movie, which is no photo.
  void makeLibrary(int pictures, uint32_t w = 24, uint32_t h = 16) {
    static const uint16_t kOrientations[] = {1, 3, 6, 8};
    for (int i = 0; i < pictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
      const std::filesystem::path folder = i % 3 == 0   ? root()
                                           : i % 3 == 1 ? root() / "Trip"
                                                        : root() / "Trip" / "day2";
      plat::testing::writeFile(folder / name, photoBytes(i * 37, w, h, kOrientations[i % 4]));
    }
    plat::testing::writeFile(root() / "Trip" / "clip.MOV", std::string("movie"));
  }

  std::filesystem::path root() const { return home.path() / "Pictures"; }
  std::filesystem::path documents() const { return home.path() / "Documents"; }

  static LocalAlbumManager::Options over(std::shared_ptr<plat::PhotoLibrary> library) {
    LocalAlbumManager::Options options;
    options.library = std::move(library);
    return options;
  }

  std::shared_ptr<LocalAlbumManager> makeManager(LocalAlbumManager::Options options = {}) {
    if (!options.library)
      options.library =
          std::make_shared<plat::FolderPhotoLibrary>(root(), home.path() / "Thumbnails");
    if (options.documentsDir.empty()) options.documentsDir = documents();
    options.pauseBeforeLookupSeconds = 0;
    return LocalAlbumManager::create(std::move(options));
  }

  // Lists the library through a new observer and waits for the delivery.
  FileItemList listAll(LocalAlbumManager& manager,
                       const std::shared_ptr<RecordingAlbumObserver>& observer) {
    const size_t before = observer->lists.size();
    manager.getDataWithObserver(observer);
    EXPECT_TRUE(harness.runUntil([&] { return observer->lists.size() > before; }));
    return observer->lists.empty() ? FileItemList{} : observer->lists.back();
  }

  void exportAll(LocalAlbumManager& manager, const FileItemList& photos,
                 const std::shared_ptr<RecordingAlbumObserver>& observer) {
    observer->progress.clear();
    manager.addObserver(observer);
    manager.getFileImageWithArray(photos, true);
    EXPECT_TRUE(harness.runUntil([&] { return observer->exportEnded(); }, 60));
  }

  std::vector<std::filesystem::path> albumFiles(const LocalAlbumManager& manager) const {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(manager.albumFolder(), ec))
      files.push_back(entry.path());
    return files;
  }

  support::TempHome home;
  ui::testing::Harness harness;
};

}  // namespace tw::testing
