/*
 * Checks a photo library laid over a folder tree: how files are grouped and addressed, how an
 * address leads back to a file, how pictures are decoded and thumbnails cached, and what a missing
 * or locked root gives. The fixture writes a small tree with decoys, among them links to a second
 * folder outside the root, whose pictures must never turn up. Listing is asynchronous, so list()
 * runs the main loop until the null group or an error arrives. Tests of a single file build a
 * FolderPhotoAsset from the root and a relative path instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/AssetAddress.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/PictureFiles.h"
#include "support/TempHome.h"
#include "ui/MainThread.h"
#include "ui/testing/Harness.h"

namespace tw::plat {
namespace {

namespace fs = std::filesystem;
using plat::testing::jpegBytes;
using plat::testing::writeFile;

// A null group sets ended and a failure sets error. A locked root leaves ended false, while a
// missing one ends normally with no groups.
struct Listing {
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // name, urls
  std::optional<PhotoError> error;
  bool ended = false;
};

class FolderPhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "Pictures";
    outside_ = home_.path() / "outside";
    writeFile(root_ / "top.jpg", jpegBytes(8, 8));
    writeFile(root_ / "Trip" / "b.jpg", jpegBytes(8, 8));
    writeFile(root_ / "Trip" / "day2" / "c.png", std::string("not read while listing"));
    writeFile(root_ / "Trip" / "clip.MOV", std::string("movie"));
    writeFile(root_ / "Trip" / "notes.txt", std::string("not a picture"));
    writeFile(root_ / ".cache" / "hidden.jpg", jpegBytes(8, 8));
    fs::create_directories(root_ / "Empty");
    writeFile(outside_ / "secret.jpg", jpegBytes(8, 8));
    fs::create_directory_symlink(outside_, root_ / "LinkedAway");
    fs::create_symlink(outside_ / "secret.jpg", root_ / "Trip" / "link.jpg");
  }

  Listing list(FolderPhotoLibrary& library) {
    Listing out;
    bool answered = false;
    library.enumerateGroups(
        [&](const std::shared_ptr<PhotoGroup>& group) {
          if (!group) {
            out.ended = answered = true;
            return;
          }
          std::vector<std::string> urls;
          group->enumerateAssets([&](const std::shared_ptr<PhotoAsset>& asset) {
            if (asset) urls.push_back(asset->url());
          });
          out.groups.emplace_back(group->name(), urls);
        },
        [&](const PhotoError& error) {
          out.error = error;
          answered = true;
        });
    EXPECT_FALSE(answered) << "answered from inside the call";
    EXPECT_TRUE(harness_.runUntil([&] { return answered; }));
    return out;
  }

  // Expected addresses come from the path below the root, the type and the extension with its dot,
  // as .MOV for Trip/clip.MOV. The root itself is no part of them.
  static std::string url(const std::string& relative,
                         PhotoAsset::Type type = PhotoAsset::Type::kPhoto) {
    return AssetAddress::forFile(relative, type, fs::path(relative).extension().string());
  }

  support::TempHome home_;
  ui::testing::Harness harness_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(FolderPhotoLibraryTest, ListsGroupsOfTheTreeWithoutHiddenFilesOrLinks) {
  FolderPhotoLibrary library(root_, home_.path() / "cache");
  Listing listing = list(library);
  ASSERT_FALSE(listing.error);
  ASSERT_TRUE(listing.ended);
  ASSERT_EQ(listing.groups.size(), 2u);  // "Empty" has nothing, "LinkedAway" is a link
  EXPECT_EQ(listing.groups[0].first, "Pictures");
  EXPECT_EQ(listing.groups[0].second, std::vector<std::string>{url("top.jpg")});
  EXPECT_EQ(listing.groups[1].first, "Trip");
  // Files deeper down belong to the top folder's group, so Trip/day2/c.png is listed under Trip
  // and day2 gets no group. The text file is left out, and the upper-case .MOV still counts as a
  // video.
  EXPECT_EQ(
      listing.groups[1].second,
      (std::vector<std::string>{url("Trip/b.jpg"), url("Trip/clip.MOV", PhotoAsset::Type::kVideo),
                                url("Trip/day2/c.png")}));
}

TEST_F(FolderPhotoLibraryTest, AddressesStayTheSameAcrossRunsAndWhenTheRootMoves) {
  std::vector<std::string> first;
  {
    FolderPhotoLibrary library(root_, home_.path() / "cache");
    // The Listing returned here lives through the whole loop, because the loop's reference binds
    // to a data member of the temporary and so extends its life.
    for (auto& [name, urls] : list(library).groups)
      first.insert(first.end(), urls.begin(), urls.end());
  }
  ASSERT_EQ(first.size(), 4u);
  // A new instance, as in the next run of the program, over the same folder moved elsewhere.
  fs::rename(root_, home_.path() / "Moved");
  FolderPhotoLibrary again(home_.path() / "Moved", home_.path() / "cache");
  std::vector<std::string> second;
  for (auto& [name, urls] : list(again).groups)
    second.insert(second.end(), urls.begin(), urls.end());
  EXPECT_EQ(first, second);
}

TEST_F(FolderPhotoLibraryTest, FindsAssetsByAddressOnItsOwnThreadOrTheLoopAsked) {
  FolderPhotoLibrary library(root_, home_.path() / "cache");
  // Without a listing first, and for a file added after it: the library looks again.
  struct Answer {
    // Written last and read first: the callbacks may run on another thread, and the atomic store
    // and load are what make the two plain fields visible to the test. Setting it before them
    // would be a data race.
    std::atomic<bool> done{false};
    std::shared_ptr<PhotoAsset> asset;
    bool onMain = false;
  };
  auto ask = [&](const std::string& address, std::shared_ptr<rt::RunLoop> on) {
    auto answer = std::make_shared<Answer>();
    library.assetForUrl(
        address,
        [answer](const std::shared_ptr<PhotoAsset>& asset) {
          answer->asset = asset;
          answer->onMain = ui::isMainThread();
          answer->done = true;
        },
        [answer](const PhotoError&) { answer->done = true; }, on);
    EXPECT_TRUE(harness_.runUntil([&] { return answer->done.load(); }));
    return answer;
  };
  auto top = ask(url("top.jpg"), nullptr);
  ASSERT_TRUE(top->asset);
  EXPECT_EQ(top->asset->url(), url("top.jpg"));
  EXPECT_EQ(top->asset->type(), PhotoAsset::Type::kPhoto);
  EXPECT_FALSE(top->onMain);

  writeFile(root_ / "Trip" / "new.jpg", jpegBytes(8, 8));
  auto added = ask(url("Trip/new.jpg"), ui::mainLoopShared());
  ASSERT_TRUE(added->asset);
  EXPECT_TRUE(added->onMain);

  EXPECT_FALSE(ask(url("Trip/missing.jpg"), nullptr)->asset);
  EXPECT_FALSE(ask("assets-library://asset/asset.JPG?id=nothing", nullptr)->asset);
  // A link's target outside the root is never an asset, not even by its would-be address.
  EXPECT_FALSE(ask(url("Trip/link.jpg"), nullptr)->asset);
  EXPECT_FALSE(ask(url("LinkedAway/secret.jpg"), nullptr)->asset);

  // A file swapped for a link after it was listed is no longer read.
  fs::remove(root_ / "top.jpg");
  fs::create_symlink(outside_ / "secret.jpg", root_ / "top.jpg");
  EXPECT_FALSE(ask(url("top.jpg"), nullptr)->asset);
}

TEST_F(FolderPhotoLibraryTest, PicturesAreUprightAndThumbnailsAreSquareAndCached) {
  writeFile(root_ / "Turned" / "six.jpg", jpegBytes(40, 20, 6));  // a quarter turn clockwise
  const fs::path cache = home_.path() / "cache";
  FolderPhotoAsset asset(fs::canonical(root_), "Turned/six.jpg", PhotoAsset::Type::kPhoto, cache);
  ui::ImagePtr full = asset.fullResolutionImage();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pixelWidth(), 20u);
  EXPECT_EQ(full->pixelHeight(), 40u);
  // The pixels have been turned already, so reporting the stored turn as well would make a caller
  // turn them twice.
  EXPECT_EQ(asset.orientation(), PhotoAsset::kOrientationUp);

  ui::ImagePtr thumb = asset.thumbnail();
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->pixelWidth(), FolderPhotoAsset::kThumbnailPixels);
  EXPECT_EQ(thumb->pixelHeight(), FolderPhotoAsset::kThumbnailPixels);
  EXPECT_DOUBLE_EQ(thumb->size().width, 75);
  // Turned upright the red half is on top: the middle square's top row is red.
  media::Bitmap pixels = thumb->toBitmap();
  // Sampled near the top and bottom edges, away from the middle where the halves meet. The limits
  // of 200 and 60 leave room for JPEG loss and scaling.
  const uint8_t* topMiddle = pixels.pixel(75, 10);
  const uint8_t* bottomMiddle = pixels.pixel(75, 140);
  EXPECT_GT(topMiddle[0], 200);
  EXPECT_LT(topMiddle[2], 60);
  EXPECT_GT(bottomMiddle[2], 200);

  const auto file = asset.thumbnailFile();
  ASSERT_TRUE(file && fs::exists(*file));
  EXPECT_EQ(file->parent_path(), cache);
  const auto written = fs::last_write_time(*file);
  ASSERT_TRUE(asset.thumbnail());
  EXPECT_EQ(fs::last_write_time(*file), written) << "the cached thumbnail was made again";
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);

  // A changed file gets a thumbnail of its own.
  writeFile(root_ / "Turned" / "six.jpg", jpegBytes(30, 30));
  fs::last_write_time(root_ / "Turned" / "six.jpg", written + std::chrono::seconds(5));
  EXPECT_NE(asset.thumbnailFile(), file);
}

// A picture swapped back and forth between a real file and a link to a picture outside the
// library, while it is read: every read gives the real picture or nothing, never the outside
// one, however the swaps fall between a check and the open.
TEST_F(FolderPhotoLibraryTest, APictureSwappedForALinkIsNeverReadThroughIt) {
  // The outside picture is 24 wide and pure green and the real one 16 wide, so either width or
  // colour gives away a read through the link.
  auto green = media::Bitmap::create(24, 24);
  green->fill(0, 255, 0, 255);
  writeFile(outside_ / "green.jpg", *media::JpegEncoder::encode(*green));
  const fs::path folder = root_ / "Swap";
  writeFile(folder / "pic.jpg", jpegBytes(16, 16));
  // A second name for the same file keeps its data alive when pic.jpg is removed or replaced, and
  // each later swap links from it.
  fs::create_hard_link(folder / "pic.jpg", folder / ".real");
  const fs::path cache = home_.path() / "cache";
  FolderPhotoAsset asset(fs::canonical(root_), "Swap/pic.jpg", PhotoAsset::Type::kPhoto, cache);

  // Deterministically first: a link in the file's place, or in a folder's, is not read.
  fs::remove(folder / "pic.jpg");
  fs::create_symlink(outside_ / "green.jpg", folder / "pic.jpg");
  EXPECT_FALSE(asset.openOriginal());
  EXPECT_FALSE(asset.fullResolutionBitmap());
  EXPECT_FALSE(asset.thumbnail());
  // Here the last part of the path is a real file and the folder above it is the link, so refusing
  // a link only at the end of the path would not be enough.
  FolderPhotoAsset throughFolder(fs::canonical(root_), "LinkedAway/green.jpg",
                                 PhotoAsset::Type::kPhoto, cache);
  EXPECT_FALSE(throughFolder.openOriginal());
  EXPECT_FALSE(throughFolder.fullResolutionImage());

  std::atomic<bool> stop{false}, swapping{false};
  std::thread swapper([&] {
    const std::string name = (folder / "pic.jpg").string();
    const std::string link = (folder / ".link").string(), real = (folder / ".real").string();
    const std::string hard = (folder / ".hard").string();
    const std::string target = (outside_ / "green.jpg").string();
    // Each replacement is made under a side name and renamed over pic.jpg, which swaps it in one
    // step, so the name never vanishes between the two. The unlink calls clear leftovers first,
    // because symlink and link fail when their new name exists.
    while (!stop) {
      swapping = true;
      ::unlink(link.c_str());
      if (::symlink(target.c_str(), link.c_str()) == 0) ::rename(link.c_str(), name.c_str());
      ::unlink(hard.c_str());
      if (::link(real.c_str(), hard.c_str()) == 0) ::rename(hard.c_str(), name.c_str());
    }
  });
  while (!swapping) std::this_thread::yield();
  int leaks = 0, reads = 0;
  for (int i = 0; i < 5000; ++i) {
    if (auto bitmap = asset.fullResolutionBitmap()) {
      ++reads;
      if (bitmap->width() != 16) ++leaks;
    }
    if (auto image = asset.fullResolutionImage()) {
      ++reads;
      if (image->pixelWidth() != 16) ++leaks;
    }
    if (i % 64 == 0) {
      if (auto thumb = asset.thumbnail()) {
        const media::Bitmap pixels = thumb->toBitmap();
        // Both pictures give a thumbnail of the same size, so colour decides: green is near 255 in
        // the outside picture and low in the red and blue one.
        if (pixels.pixel(75, 75)[1] > 200) ++leaks;
      }
    }
  }
  // Has to come before join, which would otherwise wait for ever. Nothing between the thread's
  // start and here returns early, since destroying a thread that is still joinable ends the
  // program.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaks, 0) << "of " << reads << " reads";
}

TEST_F(FolderPhotoLibraryTest, BrokenPicturesAndMoviesHaveNoPictures) {
  FolderPhotoAsset broken(fs::canonical(root_), "Trip/day2/c.png", PhotoAsset::Type::kPhoto,
                          home_.path() / "cache");
  EXPECT_FALSE(broken.fullResolutionImage());
  EXPECT_FALSE(broken.thumbnail());
  FolderPhotoAsset movie(fs::canonical(root_), "Trip/clip.MOV", PhotoAsset::Type::kVideo,
                         home_.path() / "cache");
  EXPECT_FALSE(movie.thumbnail());
  // &ext=MOV is 8 characters long, so finding it at size minus 8 means that the address ends with
  // it, in the file's own upper case.
  EXPECT_EQ(movie.url().rfind("&ext=MOV"), movie.url().size() - 8);
}

TEST_F(FolderPhotoLibraryTest, AMissingRootIsAnEmptyLibrary) {
  FolderPhotoLibrary library(home_.path() / "nowhere", home_.path() / "cache");
  Listing listing = list(library);
  EXPECT_FALSE(listing.error);
  EXPECT_TRUE(listing.ended);
  EXPECT_TRUE(listing.groups.empty());
}

// The folder's permissions refuse the reader. Root reads anything, so as root the scan runs
// in a child that has given up root first.
TEST_F(FolderPhotoLibraryTest, AnUnreadableRootIsAccessDenied) {
  const fs::path locked = home_.path() / "locked";
  writeFile(locked / "Trip" / "a.jpg", jpegBytes(8, 8));
  // Mode 0 takes away even the owner's right to list the folder or enter it. It is put back at the
  // end, without which a plain user could not delete the contents.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // scan() returns its result directly and needs no main loop, so the forked child, in which only
  // the forking thread lives on, can call it too.
  auto denied = [&] {
    FolderPhotoLibrary::Scan scan = FolderPhotoLibrary::scan(locked);
    return scan.error && scan.error->code == PhotoError::kAccessUserDenied &&
           scan.error->description == "Global denied access" && scan.groups.empty();
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(denied());
    FolderPhotoLibrary library(locked, home_.path() / "cache");
    Listing listing = list(library);
    ASSERT_TRUE(listing.error);
    EXPECT_EQ(listing.error->code, PhotoError::kAccessUserDenied);
    EXPECT_FALSE(listing.ended);
  } else {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, since a process that has given up root may no longer change it.
      // Status 2 means that root was not given up, 1 that the scan was not denied.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(denied() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ::chmod(locked.c_str(), 0700);
}

TEST(FolderPhotoLibraryRoot, ComesFromTheSettingElseThePicturesFolder) {
  support::TempHome home;
  // Set before the library is made, because the default constructor picks the root.
  support::ScopedEnv env("TARNWICK_PLATFORM_PHOTOS", (home.path() / "mine").string());
  FolderPhotoLibrary library;
  EXPECT_EQ(library.root(), home.path() / "mine");
  support::ScopedEnv homeEnv("HOME", home.path().string());
  const fs::path fallback = FolderPhotoLibrary::defaultRoot();
  EXPECT_TRUE(fallback.is_absolute());
  EXPECT_NE(fallback, home.path());
}

}  // namespace
}  // namespace tw::plat
