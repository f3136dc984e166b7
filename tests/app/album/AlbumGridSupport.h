// A photo grid screen in a navigation stack on the harness, over an album manager of the
// test's own.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "app/album/AlbumTestSupport.h"
#include "app/album/AlbumThumbnailCache.h"
#include "app/album/ResourceShowBaseController.h"
#include "app/album/UIImageViewAdditions.h"
#include "app/shell/WTUIManager.h"
#include "platform/testing/FakePhotoLibrary.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"

namespace tw::testing {

// The smallest grid screen: asks for the photos, and hides the cover when the export ends.
class TestGridScreen : public ResourceShowBaseController {
 public:
  explicit TestGridScreen(AlbumGridMode mode) : ResourceShowBaseController(mode) {}
  void viewDidLoad() override {
    // The base class sets the screen up before the photos are asked for.
    ResourceShowBaseController::viewDidLoad();
    requestPhotos();
  }
  void configTitleLayer() override { setTitleLayerTitle("相册"); }
  void onWriteFileFinish() override {
    // A counter rather than a flag, so that a test waiting for exactly 1 can tell a second ending
    // from the first.
    ++finished;
    hideCoverView();
  }
  int finished = 0;
};

// What one tap notification carried, taken out of its user info.
struct TapNotice {
  std::shared_ptr<EdeitFileItem> entry;
  int selected;
  int model;
};

// Puts a navigation stack on the harness and records tap notifications. A test calls showGrid()
// first, as `manager` and `screen` are null until then.
class AlbumGridTest : public AlbumTest {
 protected:
  void SetUp() override {
    // Both caches outlive a single test, and pictures from an earlier one must not stand in for
    // those loaded here.
    ui::Image::clearCache();
    AlbumThumbnailCache::shared().clear();
    rootScreen = std::make_shared<TwoLayerViewController>();
    nav = std::make_shared<ui::NavigationController>(rootScreen);
    nav->setNavigationBarHidden(true);
    harness.setRoot(nav);
    WTUIManager::setMainNavigationController(nav);
    // The callback holds a bare `this`, so the subscription is kept in `taps` and dropped first in
    // TearDown().
    taps = rt::NotificationCenter::defaultCenter().addObserver(
        UIImageViewAdditions::kTapedNotification, [this](const rt::Notification& n) {
          EXPECT_FALSE(n.object.has_value());
          // A missing key or a value of another type throws here and fails the test, so this also
          // checks the form of the notification.
          notices.push_back({std::any_cast<std::shared_ptr<EdeitFileItem>>(
                                 n.userInfo.at(UIImageViewAdditions::kFileInfoKey)),
                             std::any_cast<int>(n.userInfo.at(UIImageViewAdditions::kSelectedKey)),
                             std::any_cast<int>(n.userInfo.at(UIImageViewAdditions::kModelKey))});
        });
  }

  // Lets go of the screens from the top of the stack down, then settles so that work they left
  // behind runs while the album manager is still in place. The shared manager, library and cache
  // are cleared after that.
  void TearDown() override {
    taps.reset();
    ui::AlertView::dismissAllSilently();
    screen.reset();
    WTUIManager::setMainNavigationController({});
    nav.reset();
    rootScreen.reset();
    harness.settle();
    LocalAlbumManager::useInstance(nullptr);
    UIImageViewAdditions::useLibrary(nullptr);
    AlbumThumbnailCache::shared().clear();
  }

  // `n` photos in one album, each with a small thumbnail of its own colour.
  std::shared_ptr<plat::testing::FakePhotoLibrary> fakeLibrary(int n) {
    auto library = std::make_shared<plat::testing::FakePhotoLibrary>();
    std::vector<std::shared_ptr<plat::PhotoAsset>> assets;
    for (int i = 0; i < n; ++i) {
      auto bitmap = media::Bitmap::create(8, 8);
      // The cast wraps: photo 12 gets a red of 240 and photo 13 gets 260 - 256 = 4. Colours repeat
      // from photo 64 on.
      bitmap->fill(static_cast<uint8_t>(20 * i), 100, 200, 255);
      assets.push_back(std::make_shared<plat::testing::FakePhotoAsset>(
          "assets-library://asset/asset.JPG?id=" + std::to_string(i) + "&ext=JPG",
          plat::PhotoAsset::Type::kPhoto, nullptr, ui::Image::fromBitmap(std::move(*bitmap))));
    }
    library->groups = {std::make_shared<plat::PhotoGroup>("All", assets)};
    return library;
  }

  // Pushes a grid screen of that mode over `library` and waits for its photos.
  void showGrid(AlbumGridMode mode, std::shared_ptr<plat::PhotoLibrary> library) {
    manager = makeManager(over(std::move(library)));
    // Must come before the push, since loading the screen's view already asks for the photos.
    LocalAlbumManager::useInstance(manager);
    screen = std::make_shared<TestGridScreen>(mode);
    nav->pushViewController(screen, false);
    // An empty library would wait out the limit and fail. A failed ASSERT leaves only this method,
    // and the test itself goes on.
    ASSERT_TRUE(harness.runUntil([&] { return !screen->filtItemList().empty(); }));
    harness.settle();
  }

  // Null when the table has no cell for the row, or one of another class.
  LocalBackupCell* row(int r) const {
    return dynamic_cast<LocalBackupCell*>(screen->tableView()->cellForRow({0, r}));
  }
  UIImageViewAdditions* tileOf(int index) const {
    // Four tiles a row: index 9 is tile 1 of row 2.
    auto* cell = row(index / 4);
    return cell ? cell->tile(index % 4) : nullptr;
  }

  std::shared_ptr<TwoLayerViewController> rootScreen;
  std::shared_ptr<ui::NavigationController> nav;
  std::shared_ptr<LocalAlbumManager> manager;
  std::shared_ptr<TestGridScreen> screen;
  rt::NotificationCenter::Subscription taps;
  // In the order of the taps, for the whole test.
  std::vector<TapNotice> notices;
};

}  // namespace tw::testing
