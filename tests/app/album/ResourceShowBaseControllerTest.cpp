/*
 * Checks the photo grid from its layout down to single tiles: marks, taps, upload reports,
 * thumbnails, the status line and the cover shown during an export. Most tests show a grid over a
 * fake library, then tap tiles or send progress to a photo, which passes it on to its tile through
 * a weak delegate. A tile's look depends on the grid's mode, the photo's own status and the
 * entry's selection, so the tap suite sets all three from a table. Thumbnail tests use a library
 * that answers on demand, because the order of answers is what they examine.
 */
#include <gtest/gtest.h>

#include "app/album/AlbumGridSupport.h"
#include "app/album/GridStatusLabel.h"
#include "app/album/ResourceShowBaseController.h"
#include "support/LogCapture.h"
#include "ui/Label.h"
#include "ui/testing/Harness.h"

namespace tw::testing {
namespace {

using ui::testing::Harness;

// Nine photos at four to a row fill two rows and leave one photo for the third, so only place 0 of
// that row has an entry.
TEST_F(AlbumGridTest, NinePhotosMakeThreeRowsOfFourTilesAndTheEmptyPlacesIgnoreTaps) {
  showGrid(AlbumGridModeSend, fakeLibrary(9));
  ASSERT_EQ(screen->tableView()->numberOfRows(0), 3);
  EXPECT_NE(harness.label("系统相册(9)"), nullptr);
  auto* first = row(0);
  ASSERT_NE(first, nullptr);
  // Each tile is 70 wide with a gap of 5, which gives steps of 75 from 12. The row height of 75 is
  // likewise the top margin of 5 plus the tile's 70.
  const double xs[] = {12, 87, 162, 237};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(first->tile(k)->frame(), (ui::Rect{xs[k], 5, 70, 70}));
    EXPECT_NE(first->tile(k)->image(), nullptr) << "its thumbnail";
  }
  EXPECT_EQ(screen->tableView()->rectForRow({0, 1}).height, 75);
  auto* third = row(2);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third->entry(0), nullptr);
  // The empty notice list would also result from taps that never arrived. The logged line proves
  // that an empty tile received a tap and turned it away.
  support::LogCapture log;
  for (int k = 1; k < 4; ++k) {
    EXPECT_EQ(third->entry(k), nullptr);
    EXPECT_EQ(third->tile(k)->image(), nullptr);
    EXPECT_EQ(third->tile(k)->indicatorImageName(), "");
    harness.tap(*third->tile(k));
  }
  EXPECT_TRUE(notices.empty());
  EXPECT_TRUE(log.contains("mfileInfo is nill, return"));
}

TEST_F(AlbumGridTest, TheHeaderCollapsesTheGridAndStillCounts) {
  showGrid(AlbumGridModeBackup, fakeLibrary(9));
  ui::View* header = screen->headerView();
  // The arrow is found by position, as the header's last subview. A view of another type added
  // after it makes the cast return null and stops the test here.
  auto* arrow = dynamic_cast<ui::ImageView*>(header->subviews().back().get());
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(arrow->image()->name(), "transferPhotosel");
  EXPECT_EQ(arrow->frame(), (ui::Rect{12.5, 15.5, 9, 9}));
  auto* label = harness.label("系统相册(9)");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->frame(), (ui::Rect{23, 5, 200, 30}));

  harness.tap(*header);
  EXPECT_TRUE(screen->isCollapsed());
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 0);
  EXPECT_NE(harness.label("系统相册(9)"), nullptr);
  // The b element holds the sine of the rotation angle. 4.71 radians is just under three quarters
  // of a turn, so the value is close to -1 and is compared with a tolerance.
  EXPECT_NEAR(arrow->transform().b, std::sin(4.71), 1e-9);
  harness.tap(*header);
  EXPECT_FALSE(screen->isCollapsed());
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 3);
  EXPECT_EQ(arrow->transform(), ui::Transform::identity());
}

// ----- marks and taps, one photo at a time

struct TapCase {
  const char* name;
  AlbumGridMode mode;
  // The status belongs to the photo's file item, the selection to the grid entry that wraps it; 1
  // means chosen and 0 not chosen.
  int32_t status;
  int32_t selection;
  // What the tile shows before the tap
  const char* markBefore;
  bool veilBefore;
  // and after it.
  int32_t selectionAfter;
  int notified;  // -1 none, else k_Selected
  const char* markAfter;
  bool veilAfter;
  bool progressAfter;
};

class AlbumGridTapTest : public AlbumGridTest, public ::testing::WithParamInterface<TapCase> {};

TEST_P(AlbumGridTapTest, MarksAndTapRules) {
  const TapCase c = GetParam();
  showGrid(c.mode, fakeLibrary(1));
  auto entry = screen->filtItemList()[0];
  // Both values are written directly, without a progress report, so nothing redraws the tile until
  // the reload below. The tile is looked up only after that reload, since the reload may assign
  // cells anew.
  entry->mFileItem->mStatus = c.status;
  entry->mFileStatus = c.selection;
  screen->tableView()->reloadData();
  harness.settle();
  UIImageViewAdditions* tile = tileOf(0);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->indicatorImageName(), c.markBefore);
  EXPECT_EQ(tile->isShowingVeil(), c.veilBefore);
  // The cast turns the tile into its delegate base, so that both sides of the comparison have the
  // same pointer type.
  EXPECT_EQ(entry->mFileItem->delegate.lock().get(), static_cast<UPloadProgressDelegate*>(tile));

  // The tap has to succeed even in the cases that ignore it; otherwise an unchanged tile would say
  // nothing about the tap rules.
  ASSERT_TRUE(harness.tap(*tile));
  EXPECT_EQ(entry->mFileStatus, c.selectionAfter);
  if (c.notified < 0) {
    EXPECT_TRUE(notices.empty());
  } else {
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].entry, entry);
    EXPECT_EQ(notices[0].selected, c.notified);
    EXPECT_EQ(notices[0].model, c.mode);
  }
  EXPECT_EQ(tile->indicatorImageName(), c.markAfter);
  EXPECT_EQ(tile->isShowingVeil(), c.veilAfter);
  EXPECT_EQ(tile->isShowingProgress(), c.progressAfter);
}

// In the backup grid the veil marks a normal photo that is not chosen, while a failed one shows
// its failed mark instead and gets it back when unchosen. In the avatar grid a tap sets the
// selection to 1 and sends a notice but draws no mark, whereas an entry already at 1 when the tile
// is drawn does show one.
INSTANTIATE_TEST_SUITE_P(
    Modes, AlbumGridTapTest,
    ::testing::Values(
        // Backup: a photo already on its way cannot be chosen.
        TapCase{"BackupNormalChosen", AlbumGridModeBackup, PhotoStatusNormal, 0, "", true, 1, 1,
                "syn_selected", false, false},
        TapCase{"BackupNormalUnchosen", AlbumGridModeBackup, PhotoStatusNormal, 1, "syn_selected",
                false, 0, 0, "", true, false},
        TapCase{"BackupFailedChosen", AlbumGridModeBackup, PhotoStatusFailed, 0, "syn_failed",
                false, 1, 1, "syn_selected", false, false},
        TapCase{"BackupFailedUnchosenShowsFailedAgain", AlbumGridModeBackup, PhotoStatusFailed, 1,
                "syn_selected", false, 0, 0, "syn_failed", false, false},
        TapCase{"BackupQueuedShowsSelectedWithoutNotice", AlbumGridModeBackup, PhotoStatusQueued, 0,
                "syn_selected", false, 0, -1, "syn_selected", false, false},
        TapCase{"BackupUploadingIgnoresTheTap", AlbumGridModeBackup, PhotoStatusUploading, 0, "",
                false, 0, -1, "", false, true},
        TapCase{"BackupBackedUpIgnoresTheTap", AlbumGridModeBackup, PhotoStatusBackedUp, 1,
                "syn_finished", false, 1, -1, "syn_finished", false, false},
        // Send: the photo's backup state plays no part.
        TapCase{"SendChosen", AlbumGridModeSend, PhotoStatusBackedUp, 0, "", false, 1, 1,
                "syn_selected", false, false},
        TapCase{"SendUnchosen", AlbumGridModeSend, PhotoStatusNormal, 1, "syn_selected", false, 0,
                0, "", false, false},
        // Avatar: the tap only announces the choice.
        TapCase{"AvatarChosenShowsNoMark", AlbumGridModeAvatar, PhotoStatusNormal, 0, "", false, 1,
                1, "", false, false},
        TapCase{"AvatarUnchosen", AlbumGridModeAvatar, PhotoStatusNormal, 1, "syn_selected", false,
                0, 0, "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlbumGridTest, ATileFollowsItsPhotosUploadInTheBackupGrid) {
  showGrid(AlbumGridModeBackup, fakeLibrary(3));
  auto photos = screen->filtItemList();
  UIImageViewAdditions* tile = tileOf(0);
  FileItem& photo = *photos[0]->mFileItem;
  // Chosen beforehand, so that the later check for 0 can show that the start of the upload clears
  // the selection.
  photos[0]->mFileStatus = 1;

  photo.uploadProgressWithProgress(0, UploadStatusWaiting);
  EXPECT_EQ(tile->indicatorImageName(), "syn_selected");
  EXPECT_FALSE(tile->isShowingVeil());
  photo.uploadProgressWithProgress(40, UploadStatusUploading);
  EXPECT_EQ(photos[0]->mFileStatus, 0);
  EXPECT_EQ(tile->indicatorImageName(), "");
  ASSERT_TRUE(tile->isShowingProgress());
  // Reports count in percent and the bar in fractions, so 40 becomes 0.4.
  EXPECT_DOUBLE_EQ(tile->progressView()->progress(), 0.4);
  const ui::Rect bar = tile->progressView()->frame();  // the bar keeps its own height
  // The bar is centred across the 70-wide tile: 8 on the left, 54 for the bar and 8 on the right.
  // The literal 10 stands on both sides, so the height is not compared.
  EXPECT_EQ((ui::Rect{bar.x, bar.y, bar.width, 10}), (ui::Rect{8, 52, 54, 10}));
  photo.uploadProgressWithProgress(80, UploadStatusPaused);  // keeps the status: still uploading
  EXPECT_DOUBLE_EQ(tile->progressView()->progress(), 0.8);
  photo.uploadProgressWithProgress(100, UploadStatusFinished);
  EXPECT_FALSE(tile->isShowingProgress());
  EXPECT_EQ(tile->indicatorImageName(), "syn_finished");

  FileItem& second = *photos[1]->mFileItem;
  second.uploadProgressWithProgress(10, UploadStatusUploading);
  // The percentage stays at 10, so the status alone has to take the bar away and bring up the
  // failed mark.
  second.uploadProgressWithProgress(10, UploadStatusFailed);
  EXPECT_FALSE(tileOf(1)->isShowingProgress());
  EXPECT_EQ(tileOf(1)->indicatorImageName(), "syn_failed");

  FileItem& third = *photos[2]->mFileItem;
  third.uploadProgressWithProgress(0, UploadStatusWaiting);
  // A deleted upload returns the tile to the look of a normal photo that is not chosen: no mark,
  // but a veil.
  third.uploadProgressWithProgress(0, UploadStatusDeleted);
  EXPECT_EQ(tileOf(2)->indicatorImageName(), "");
  EXPECT_TRUE(tileOf(2)->isShowingVeil());
}

TEST_F(AlbumGridTest, UploadReportsLeaveTheTilesOfOtherModesAlone) {
  showGrid(AlbumGridModeSend, fakeLibrary(1));
  auto entry = screen->filtItemList()[0];
  entry->mFileItem->uploadProgressWithProgress(50, UploadStatusUploading);
  EXPECT_FALSE(tileOf(0)->isShowingProgress());
  // The report still changes the photo itself; only the drawing on the tile is left out in this
  // mode.
  EXPECT_EQ(entry->mFileItem->mStatus, PhotoStatusUploading);
}

TEST_F(AlbumGridTest, WhenTheScreenGoesThePhotosNoLongerReachItsTiles) {
  showGrid(AlbumGridModeBackup, fakeLibrary(5));
  auto photos = screen->filtItemList();
  // Something outside the screen still holds a tile (an animation, a late answer).
  std::shared_ptr<ui::View> heldTile = tileOf(0)->shared_from_this();
  ASSERT_NE(photos[0]->mFileItem->delegate.lock(), nullptr);
  nav->popViewController(false);
  harness.settle();
  // Once the fixture's own reference is reset, an expired weak pointer proves that nobody else,
  // the held tile included, keeps the screen alive.
  std::weak_ptr<TestGridScreen> weakScreen = screen;
  screen.reset();
  harness.settle();
  EXPECT_TRUE(weakScreen.expired());
  // The first tile is still alive through heldTile, so its photo's weak delegate cannot be null
  // through expiry. The link must have been cut when the screen went.
  for (const auto& entry : photos) EXPECT_EQ(entry->mFileItem->delegate.lock(), nullptr);
  photos[0]->mFileItem->uploadProgressWithProgress(30, UploadStatusUploading);
  EXPECT_FALSE(static_cast<UIImageViewAdditions*>(heldTile.get())->isShowingProgress());
}

TEST_F(AlbumGridTest, ReusedRowsShowTheirOwnPhotosAndUnlinkTheOnesBefore) {
  showGrid(AlbumGridModeBackup, fakeLibrary(200));
  auto photos = screen->filtItemList();
  ASSERT_EQ(screen->tableView()->numberOfRows(0), 50);
  // Skips 30 of the 50 rows at 75 points each, an offset of 2250, far enough that none of the rows
  // shown at first remains visible.
  harness.scroll(*screen->tableView(), {0, 75 * 30});
  harness.settle();
  const uint64_t cells = screen->tableView()->cellRequests();
  EXPECT_LT(screen->tableView()->visibleCells().size(), 10u);
  for (auto* cell : screen->tableView()->visibleCells()) {
    auto* grid = static_cast<LocalBackupCell*>(cell);
    for (int k = 0; k < 4; ++k) {
      auto entry = grid->entry(k);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->mFileItem->delegate.lock().get(),
                static_cast<UPloadProgressDelegate*>(grid->tile(k)));
    }
  }
  int linked = 0;
  // Each comparison adds 0 or 1, so the sum is the number of photos that still have a tile
  // listening.
  for (const auto& entry : photos) linked += entry->mFileItem->delegate.lock() != nullptr;
  // Four tiles for each visible row, plus one spare row. With six visible rows the limit is 28 of
  // the 200 photos.
  EXPECT_LE(linked, static_cast<int>(screen->tableView()->visibleCells().size()) * 4 + 4)
      << "rows that scrolled away no longer hold their photos' reports";
  EXPECT_GT(cells, 0u);
}

// A library whose answers the test hands out, in the order it likes.
class HeldAnswersLibrary : public plat::PhotoLibrary {
 public:
  // A request kept until the test answers it. The callback is moved in here and moved out again by
  // answer(), so it runs at most once.
  struct Pending {
    std::string url;
    AssetFn result;
  };
  std::vector<Pending> pending;
  std::map<std::string, std::shared_ptr<plat::PhotoAsset>> assets;

  bool available() const override { return true; }
  // Calls neither callback, so a listing started on this library would never end. It serves
  // lookups by URL only.
  void enumerateGroups(GroupFn, FailureFn) override {}
  // The failure callback and the run loop are dropped; the result callback later runs directly
  // inside answer().
  void assetForUrl(const std::string& url, AssetFn result, FailureFn,
                   std::shared_ptr<rt::RunLoop>) override {
    pending.push_back({url, std::move(result)});
  }
  // Answers the oldest waiting request for the URL and does nothing if there is none. A URL asked
  // for twice needs two calls.
  void answer(const std::string& url) {
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->url != url) continue;
      // The callback is taken out and its entry erased before it runs, because it may ask for
      // another asset and so grow the vector, which can invalidate the iterator. The return after
      // the call keeps the loop from using that iterator again.
      auto fn = std::move(it->result);
      pending.erase(it);
      // The lookup inserts a null asset for a URL that was never registered, and the callback then
      // receives that null.
      fn(assets[url]);
      return;
    }
  }
};

TEST_F(AlbumGridTest, ALateThumbnailForThePhotoATileShowedBeforeIsDropped) {
  auto library = std::make_shared<HeldAnswersLibrary>();
  auto fake = fakeLibrary(2);
  // The asset objects themselves are shared, so the thumbnail read from the map further down can
  // be compared with the tile's image by pointer.
  for (const auto& asset : fake->groups[0]->assets()) library->assets[asset->url()] = asset;
  UIImageViewAdditions::useLibrary(library);
  auto a = std::make_shared<EdeitFileItem>();
  a->mFileItem = std::make_shared<FileItem>();
  a->mFileItem->mUrl = fake->groups[0]->assets()[0]->url();
  auto b = std::make_shared<EdeitFileItem>();
  b->mFileItem = std::make_shared<FileItem>();
  b->mFileItem->mUrl = fake->groups[0]->assets()[1]->url();
  auto tile = UIImageViewAdditions::create({0, 0, 70, 70}, a, AlbumGridModeSend);
  // Leaves a's request waiting in the library, so that it is still open when the tile moves on to
  // b.
  tile->getThumail();
  // The row scrolled: the tile now shows b, and its own answer comes first.
  tile->setFileInfo(b);
  tile->getThumail();
  library->answer(b->mFileItem->mUrl);
  harness.settle();
  const ui::ImagePtr bThumb = library->assets[b->mFileItem->mUrl]->thumbnail();
  EXPECT_EQ(tile->image(), bThumb);
  library->answer(a->mFileItem->mUrl);
  harness.settle();
  EXPECT_EQ(tile->image(), bThumb) << "a's late answer does not replace b's picture";
  // Shown again later, b comes from the cache at once.
  auto other = UIImageViewAdditions::create({0, 0, 70, 70}, b, AlbumGridModeSend);
  other->getThumail();
  EXPECT_EQ(other->image(), bThumb);
  // Both earlier requests were answered and erased, so an empty list means the new tile asked the
  // library for nothing.
  EXPECT_TRUE(library->pending.empty());
}

TEST_F(AlbumGridTest, ALowMemoryWarningLetsTheRecentThumbnailsGo) {
  showGrid(AlbumGridModeSend, fakeLibrary(8));
  // The cache is shared by the whole process, so exactly eight also requires that no entry from an
  // earlier test remains.
  EXPECT_EQ(AlbumThumbnailCache::shared().size(), 8u);
  harness.memoryWarning();
  EXPECT_EQ(AlbumThumbnailCache::shared().size(), 0u);
  EXPECT_NE(tileOf(0)->image(), nullptr) << "what is on screen stays";
}

TEST(AlbumThumbnailCacheTest, KeepsTheMostRecentUpToItsBound) {
  AlbumThumbnailCache cache(3);
  auto bitmap = media::Bitmap::create(2, 2);
  auto image = ui::Image::fromBitmap(std::move(*bitmap));
  // One image under three keys still takes three places, since the bound counts URLs and not
  // distinct images.
  for (const char* url : {"a", "b", "c"}) cache.insert(url, image);
  // A find counts as a use: the order from oldest to newest goes from a, b, c to b, c, a.
  // Inserting d into the full cache then pushes out b, although a was inserted first.
  EXPECT_EQ(cache.find("a"), image);  // a is now the most recent
  cache.insert("d", image);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find("b"), nullptr);
  EXPECT_EQ(cache.find("a"), image);
  EXPECT_EQ(cache.find("c"), image);
  EXPECT_EQ(cache.find("d"), image);
}

// ----- the status line

// A grid screen with a status line, as the pickers have.
class StatusLineScreen : public TestGridScreen {
 public:
  StatusLineScreen() : TestGridScreen(AlbumGridModeSend) {}
  void loadView() override {
    // The base class builds the view first, because the status line is placed in its content
    // layer.
    TestGridScreen::loadView();
    addStatusLine({160, 100}, "系统相册初始化中...");
  }
};

TEST_F(AlbumGridTest, TheStatusLineSaysNoPhotosCountsAnExportAndGoesOncePhotosAreListed) {
  manager = makeManager(over(fakeLibrary(0)));
  // The manager must be in place before the push, since showing the screen is what leads to the
  // listing.
  LocalAlbumManager::useInstance(manager);
  auto shown = std::make_shared<StatusLineScreen>();
  nav->pushViewController(shown, false);
  ui::Label* line = shown->statusLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->center(), (ui::Point{160, 100}));
  // The initial text gives way only when the listing has ended without photos, so the test waits
  // for the change.
  ASSERT_TRUE(harness.runUntil([&] { return line->text() == GridStatusLabel::kNoPhotos; }));
  EXPECT_NE(line->superview(), nullptr);

  // The status line prints the index as given, so 1 of 3 reads "1/3", and it leaves when the index
  // equals the total.
  shown->currentFileIndex(1, 3);
  EXPECT_EQ(line->text(), "1/3");
  EXPECT_EQ(line->superview(), shown->getContentLayerView());
  shown->currentFileIndex(3, 3);
  EXPECT_EQ(line->superview(), nullptr) << "gone at the end of the export";

  // Brings the line back on screen; otherwise the check after the delivered list would pass
  // without that list removing anything.
  shown->currentFileIndex(0, 2);
  ASSERT_NE(line->superview(), nullptr);
  shown->arrayOfAllFile(FileItemList{std::make_shared<FileItem>()});
  EXPECT_EQ(line->superview(), nullptr) << "gone once photos are listed";
  EXPECT_EQ(shown->filtItemList().size(), 1u);
}

// ----- the preparing cover

TEST_F(AlbumGridTest, TheCoverCountsTheExportOverTheWholeScreenAndEndsIt) {
  showGrid(AlbumGridModeSend, fakeLibrary(3));
  screen->showCoverView();
  AlbumBackupCoverView* cover = screen->coverView();
  ASSERT_NE(cover, nullptr);
  EXPECT_EQ(cover->superview(), &nav->view()) << "over the title bar too";
  EXPECT_EQ(cover->frame(), (ui::Rect{0, 0, 320, 460}));
  EXPECT_TRUE(cover->activityIndicator()->isAnimating());
  // The indicator sits 25 points above the middle of the cover, which would be 460 / 2 = 230.
  EXPECT_EQ(cover->activityIndicator()->center(), (ui::Point{160, 205}));
  EXPECT_NE(harness.label("正在准备文件,请稍后"), nullptr);
  EXPECT_EQ(cover->counterLabel()->text(), "");
  // The cover takes every touch: the tile under it hears nothing.
  harness.tap(*tileOf(0));
  EXPECT_TRUE(notices.empty());

  // Unlike the status line, the cover adds one to the index: 0 of 3 reads "1/3" and 2 of 3 reads
  // "3/3". The last photo is then still in work, and only an index equal to the total ends the
  // cover.
  cover->currentFileIndex(0, 3);
  EXPECT_EQ(cover->counterLabel()->text(), "1/3");
  cover->currentFileIndex(2, 3);
  EXPECT_EQ(cover->counterLabel()->text(), "3/3");
  EXPECT_EQ(screen->finished, 0);
  cover->currentFileIndex(3, 3);
  EXPECT_EQ(screen->finished, 1);
  // From here the local cover pointer may dangle, so the checks go through the screen and the
  // harness.
  EXPECT_EQ(screen->coverView(), nullptr);
  EXPECT_EQ(harness.label("正在准备文件,请稍后"), nullptr);
}

TEST_F(AlbumGridTest, AnExportBehindTheCoverEndsItWhenItsLastPhotoIsDone) {
  // The photos have to exist before the folder library over the same root is shown in the grid.
  makeLibrary(6);
  showGrid(AlbumGridModeSend,
           std::make_shared<plat::FolderPhotoLibrary>(root(), home.path() / "Thumbnails"));
  for (int i : {0, 1, 2}) harness.tap(*tileOf(i));
  const FileItemList chosen = screen->chosenPhotos();
  ASSERT_EQ(chosen.size(), 3u);
  // The chosen list holds the grid's own file items, not copies, so what the export writes into
  // them is visible from both.
  EXPECT_EQ(chosen[2], screen->filtItemList()[2]->mFileItem);
  screen->showCoverView();
  manager->getFileImageWithArray(chosen, true);
  ASSERT_TRUE(harness.runUntil([&] { return screen->finished == 1; }, 30));
  EXPECT_EQ(screen->coverView(), nullptr);
  // The cover's end alone shows only that the count was reached; a local path on each item shows
  // that the export produced something for every chosen photo.
  for (const auto& p : chosen) EXPECT_FALSE(p->mLocalPath.empty());
}

}  // namespace
}  // namespace tw::testing
