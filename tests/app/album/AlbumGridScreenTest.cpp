// The backup grid over a real folder library after an export, drawn for a look.
#include <gtest/gtest.h>

#include "app/album/AlbumGridSupport.h"
#include "common/db/SqliteDatabase.h"
#include "peer/db/FileTable.h"
#include "support/Screenshots.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Exports part of a library, puts photos into different states by hand, and checks the mark, veil
// and progress of their tiles.
TEST_F(AlbumGridTest, TheBackupGridShowsAnExportedLibraryWithItsMarks) {
  makeLibrary(240, 120, 90);
  showGrid(AlbumGridModeBackup,
           std::make_shared<plat::FolderPhotoLibrary>(root(), home.path() / "Thumbnails"));
  auto& entries = screen->filtItemList();
  // The movie that makeLibrary() adds is not among them.
  ASSERT_EQ(entries.size(), 240u);
  EXPECT_NE(harness.label("系统相册(240)"), nullptr);

  FileItemList chosen;
  for (size_t i = 0; i < 50; ++i) chosen.push_back(entries[i]->mFileItem);
  screen->showCoverView();
  manager->getFileImageWithArray(chosen, true);
  // Set by onWriteFileFinish() of the test screen. The 60 seconds are real time.
  ASSERT_TRUE(harness.runUntil([&] { return screen->finished == 1; }, 60));
  auto db = SqliteDatabase::open(manager->databasePath());
  EXPECT_EQ(FileTable::getItems(db.get())->size(), 50u);

  // The photos as the backup screen and the upload queue would leave them.
  entries[0]->mFileItem->mStatus = PhotoStatusBackedUp;
  entries[1]->mFileItem->mStatus = PhotoStatusBackedUp;
  entries[2]->mFileItem->mStatus = PhotoStatusFailed;
  // Set on the entry itself, not on its file item as for the others.
  entries[3]->mFileStatus = 1;
  entries[5]->mFileItem->mStatus = PhotoStatusQueued;
  // The states were written straight into the data, so the tiles have to be filled again to show
  // them.
  screen->tableView()->reloadData();
  harness.settle();
  // Comes after the reload and goes through the item's own progress call, so it checks that a tile
  // already on screen follows along.
  entries[6]->mFileItem->uploadProgressWithProgress(0, UploadStatusWaiting);
  entries[6]->mFileItem->uploadProgressWithProgress(60, UploadStatusUploading);
  harness.tap(*tileOf(8));  // chosen by a tap

  ASSERT_TRUE(harness.runUntil(
      [&] {
        // Twenty tiles are five rows of four. A null tile means its row has no cell yet, which
        // counts as not ready.
        for (int i = 0; i < 20; ++i)
          if (!tileOf(i) || !tileOf(i)->image()) return false;
        return true;
      },
      30))
      << "the thumbnails of the rows on screen";
  // Photos 4 and 9 were left alone, so they have the veil and no mark, although 4 was exported and
  // 9 too. Photo 8 has its mark from the tap.
  struct Expect {
    int index;
    const char* mark;
    bool veil;
    bool progress;
  } expects[] = {{0, "syn_finished", false, false}, {2, "syn_failed", false, false},
                 {3, "syn_selected", false, false}, {4, "", true, false},
                 {5, "syn_selected", false, false}, {6, "", false, true},
                 {8, "syn_selected", false, false}, {9, "", true, false}};
  for (const Expect& e : expects) {
    SCOPED_TRACE(e.index);
    EXPECT_EQ(tileOf(e.index)->indicatorImageName(), e.mark);
    EXPECT_EQ(tileOf(e.index)->isShowingVeil(), e.veil);
    EXPECT_EQ(tileOf(e.index)->isShowingProgress(), e.progress);
  }
  // The 60 reported above is a percentage, while the bar runs from 0 to 1.
  EXPECT_DOUBLE_EQ(tileOf(6)->progressView()->progress(), 0.6);
  // Only the tap posts a notice; setting the states directly does not.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].entry, entries[8]);
  EXPECT_TRUE(harness.png(support::screenshotPath("album-backup-grid")));

  // The preparing cover, drawn over the grid.
  screen->showCoverView();
  // Gives the cover a count to show, 11 of 50, without a second export.
  screen->coverView()->currentFileIndex(11, 50);
  harness.settle();
  EXPECT_TRUE(harness.png(support::screenshotPath("album-preparing-cover")));
  screen->hideCoverView();
}

}  // namespace
}  // namespace tw::testing
