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
      plat::testing::writeFile(folder / name, plat::testing::jpegBytes(w, h, kOrientations[i % 4]));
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
