// The export of chosen photos against a real folder library, and its faults.
#include <gtest/gtest.h>
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "app/album/AlbumTestSupport.h"
#include "app/album/LocalAlbumManager.h"
#include "common/TWFileUtility.h"
#include "common/db/SqliteDatabase.h"
#include "common/tw_common.h"
#include "media/ImageDecoder.h"
#include "media/ImageProbe.h"
#include "peer/db/FileTable.h"
#include "platform/AssetAddress.h"
#include "platform/testing/FakePhotoLibrary.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Reads the records through a connection of its own, so a test sees what was really stored and not
// what the manager remembers. A table that cannot be read counts as one without records.
std::vector<FileTableItem> records(const LocalAlbumManager& manager) {
  auto db = SqliteDatabase::open(manager.databasePath());
  return FileTable::getItems(db.get()).value_or(std::vector<FileTableItem>{});
}

// The returned list shares its items with `photos`, so whatever an export fills in shows in both.
// Asking for more than there are gives them all.
FileItemList firstOf(const FileItemList& photos, size_t n) {
  return FileItemList(photos.begin(),
                      photos.begin() + static_cast<long>(std::min(n, photos.size())));
}

// Builds the reports an export of `total` photos has to make, from 0 up to and including the
// total. countTo(3) is (0,3), (1,3), (2,3), (3,3), so there is one report more than there are
// photos.
std::vector<std::pair<int32_t, int32_t>> countTo(int32_t total) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int32_t i = 0; i <= total; ++i) out.emplace_back(i, total);
  return out;
}

// Begins each test with 300 listed photos and an observer that has already received that one list.
// The tests export the first few of them and compare three places that have to agree: the photos,
// the files in the album folder and the records in the database.
class AlbumExportTest : public AlbumTest {
 protected:
  void SetUp() override {
    makeLibrary(300);
    manager = makeManager();
    observer = std::make_shared<RecordingAlbumObserver>();
    photos = listAll(*manager, observer);
    ASSERT_EQ(photos.size(), 300u);
  }

  std::shared_ptr<LocalAlbumManager> manager;
  std::shared_ptr<RecordingAlbumObserver> observer;
  FileItemList photos;
};

TEST_F(AlbumExportTest, ExportsUprightJpegsWithTheirRecordsAndReusesThemTheSecondTime) {
  const FileItemList chosen = firstOf(photos, 50);
  exportAll(*manager, chosen, observer);
  // The reports have to come in exactly this order, without a gap or a repeat.
  EXPECT_EQ(observer->progress, countTo(50));
  EXPECT_EQ(manager->pendingExports(), 0);

  auto files = albumFiles(*manager);
  EXPECT_EQ(files.size(), 50u);
  const auto rows = records(*manager);
  ASSERT_EQ(rows.size(), 50u);
  std::map<std::string, FileTableItem> byUrl;
  // Indexed by address, since the order of the records need not be that of the photos. A missing
  // record gives an empty row below, which then fails the comparisons.
  for (const auto& row : rows) byUrl[row.mUrl.value_or("")] = row;
  std::set<std::string> paths;
  for (const auto& photo : chosen) {
    SCOPED_TRACE(photo->mUrl);
    ASSERT_FALSE(photo->mLocalPath.empty());
    paths.insert(photo->mLocalPath);
    // The album folder's path ends in "/", so its parent_path() is the folder itself without the
    // slash, which is what the file's parent has to equal.
    EXPECT_EQ(fs::path(photo->mLocalPath).parent_path(),
              fs::path(manager->albumFolder()).parent_path());
    EXPECT_EQ(photo->mFileName, fs::path(photo->mLocalPath).filename().string());
    EXPECT_EQ(fs::path(photo->mFileName).extension(), ".jpg");
    EXPECT_EQ(photo->mFileSize, fs::file_size(photo->mLocalPath));
    EXPECT_GT(photo->mFileSize, 0u);
    // The content id is worked out again from the exported file, so it has to describe the JPEG
    // that was written and not the picture in the library.
    EXPECT_EQ(photo->mCID, tw_common::getCidWithFilePath(photo->mLocalPath).value_or(""));
    EXPECT_EQ(photo->mCID.size(), 40u);
    EXPECT_EQ(photo->mFiltType, 0);
    const FileTableItem& row = byUrl[photo->mUrl];
    EXPECT_EQ(row.mLocalPath, photo->mLocalPath);
    EXPECT_EQ(row.mFileName, photo->mFileName);
    EXPECT_EQ(row.mCID, photo->mCID);
    EXPECT_EQ(row.mFileSize, static_cast<int64_t>(photo->mFileSize));
    // Group and creation date are not part of what an export records, so both columns stay null.
    EXPECT_FALSE(row.mGroup.has_value());
    EXPECT_FALSE(row.mCreateDate.has_value());
  }
  EXPECT_EQ(paths.size(), 50u) << "every photo has a file of its own";
  // The library's pictures are 24 x 16; those turned a quarter by their Exif tag come out
  // 16 x 24, and none carries a tag any more.
  std::map<std::string, fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    sources[plat::AssetAddress::forFile(fs::relative(entry.path(), root()).string(),
                                        plat::PhotoAsset::Type::kPhoto)] = entry.path();
  std::set<int> orientations;
  for (const auto& photo : chosen) {
    auto source = media::ImageProbe::probeFile(sources.at(photo->mUrl));
    auto exported = media::ImageProbe::probeFile(photo->mLocalPath);
    ASSERT_TRUE(source && exported);
    orientations.insert(source->orientation);
    // Exif orientations 5 to 8 swap width and height, while 2 to 4 mirror or turn the picture
    // within the same sides.
    const bool quarterTurned = source->orientation >= 5;
    EXPECT_EQ(exported->width, quarterTurned ? 16u : 24u) << photo->mUrl;
    EXPECT_EQ(exported->height, quarterTurned ? 24u : 16u) << photo->mUrl;
    EXPECT_LE(exported->orientation, 1);
  }
  // Makes sure that the fifty pictures really include upright, upside-down and both quarter-turned
  // ones; without that the size checks could pass with no turning done.
  EXPECT_EQ(orientations, (std::set<int>{1, 3, 6, 8}));
  EXPECT_EQ(observer->lists.size(), 1u) << "an export delivers no list";

  // Again, as another screen would: fresh photos of the same library, filled from the records.
  auto other = std::make_shared<RecordingAlbumObserver>();
  FileItemList relisted = listAll(*manager, other);
  // Each item is replaced by a copy before the paths are cleared. The items in `chosen` are
  // thereby left alone, and their paths are still there to compare with at the end.
  for (auto& p : relisted) p = std::make_shared<FileItem>(FileItem{*p});
  for (auto& p : relisted) p->mLocalPath.clear();
  const FileItemList again = firstOf(relisted, 50);
  exportAll(*manager, again, other);
  // A reused file counts in the progress just like a new one, so an observer cannot tell the two
  // apart.
  EXPECT_EQ(other->progress, countTo(50));
  EXPECT_EQ(albumFiles(*manager).size(), 50u) << "no new file";
  EXPECT_EQ(records(*manager).size(), 50u) << "no new record";
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(again[i]->mLocalPath, chosen[i]->mLocalPath);
    EXPECT_EQ(again[i]->mFileSize, chosen[i]->mFileSize);
    EXPECT_EQ(again[i]->mCID, chosen[i]->mCID);
    EXPECT_EQ(again[i]->mFileName, chosen[i]->mFileName);
  }
}

// A record is used again only while its file exists and has the recorded size. Of three exported
// photos one file is emptied, one removed and one left as it was, and only the last may keep its
// path.
TEST_F(AlbumExportTest, ARecordWhoseFileChangedSizeOrWentIsExportedAgain) {
  const FileItemList chosen = firstOf(photos, 3);
  exportAll(*manager, chosen, observer);
  const std::string cut = chosen[0]->mLocalPath;
  const std::string gone = chosen[1]->mLocalPath;
  const std::string kept = chosen[2]->mLocalPath;
  // The emptied file still exists, so looking for its name alone would wrongly accept it.
  fs::resize_file(cut, 0);
  fs::remove(gone);

  exportAll(*manager, chosen, observer);
  EXPECT_NE(chosen[0]->mLocalPath, cut) << "an emptied file is not reused";
  EXPECT_NE(chosen[1]->mLocalPath, gone);
  EXPECT_EQ(chosen[2]->mLocalPath, kept);
  const auto rows = records(*manager);
  // A photo keeps one record, found by its address: three photos exported twice leave three rows
  // and not five.
  ASSERT_EQ(rows.size(), 3u) << "the records are rewritten, not added";
  for (const auto& photo : chosen) {
    EXPECT_GT(fs::file_size(photo->mLocalPath), 0u);
    bool recorded = false;
    for (const auto& row : rows)
      recorded |= row.mUrl == photo->mUrl && row.mLocalPath == photo->mLocalPath &&
                  row.mFileSize == static_cast<int64_t>(photo->mFileSize);
    EXPECT_TRUE(recorded) << photo->mUrl;
  }
}

// An export stands for the photo only as it was made from it: a photo edited in place is
// exported again, and so is one whose record does not tell which version it was made from.
// Both hold across a restart.
TEST_F(AlbumExportTest, APhotoEditedInPlaceOrOfAnUntoldVersionIsExportedAgain) {
  const FileItemList chosen = firstOf(photos, 3);
  exportAll(*manager, chosen, observer);
  std::map<std::string, fs::path> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    sources[plat::AssetAddress::forFile(fs::relative(entry.path(), root()).string(),
                                        plat::PhotoAsset::Type::kPhoto)] = entry.path();
  // Photo 0 replaced by a larger picture under its name (its address stays).
  plat::testing::writeFile(sources.at(chosen[0]->mUrl), photoBytes(200, 40, 30, 1));
  // Photo 1's record as an earlier program wrote it, with nothing beside it.
  {
    auto db = SqliteDatabase::open(manager->databasePath());
    ASSERT_EQ(db->execute("DELETE FROM FileVersionTable WHERE (mUrl=?)",
                          {FileTable::storedUrlText(chosen[1]->mUrl)}),
              0);
  }
  const std::vector<std::string> before = {chosen[0]->mLocalPath, chosen[1]->mLocalPath,
                                           chosen[2]->mLocalPath};

  auto restarted = makeManager();
  auto other = std::make_shared<RecordingAlbumObserver>();
  FileItemList again = firstOf(listAll(*restarted, other), 3);
  for (size_t i = 0; i < 3; ++i) ASSERT_EQ(again[i]->mUrl, chosen[i]->mUrl);
  exportAll(*restarted, again, other);
  EXPECT_NE(again[0]->mLocalPath, before[0]) << "edited: exported again";
  EXPECT_NE(again[1]->mLocalPath, before[1]) << "no version kept: exported again";
  EXPECT_EQ(again[2]->mLocalPath, before[2]) << "unchanged: reused";
  auto edited = media::ImageProbe::probeFile(again[0]->mLocalPath);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->width, 40u);
  EXPECT_EQ(edited->height, 30u);
  EXPECT_NE(again[0]->mCID, chosen[0]->mCID);
  const auto rows = records(*restarted);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    if (row.mUrl == again[0]->mUrl) {
      EXPECT_EQ(row.mCID, again[0]->mCID);
    }
  }

  // Now that both are recorded with their versions, a third export reuses all three.
  const std::vector<std::string> exported = {again[0]->mLocalPath, again[1]->mLocalPath,
                                             again[2]->mLocalPath};
  exportAll(*restarted, again, other);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i]->mLocalPath, exported[i]) << i;
  EXPECT_EQ(albumFiles(*restarted).size(), 5u);
}

TEST_F(AlbumExportTest, ThePhotosAreFilledOnTheMainThreadOnly) {
  const FileItemList chosen = firstOf(photos, 5);
  manager->addObserver(observer);
  observer->progress.clear();
  // From here until the harness settles the test must not turn the main loop, or the results would
  // be filled in before they are checked.
  manager->getFileImageWithArray(chosen, true);
  // The worker finishes without the main loop turning once: nothing it found is in the
  // shared photos yet, which the screens read on the main thread meanwhile.
  for (int i = 0; i < 3000 && manager->pendingExports() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The count drops when the worker is done, which is before its results are handed over, so 0
  // does not yet mean that the photos are filled.
  ASSERT_EQ(manager->pendingExports(), 0);
  EXPECT_EQ(albumFiles(*manager).size(), 5u);
  for (const auto& p : chosen) {
    EXPECT_TRUE(p->mLocalPath.empty());
    EXPECT_TRUE(p->mCID.empty());
    EXPECT_EQ(p->mFileSize, 0u);
  }
  // Turning the main loop delivers the waiting reports in order and fills the photos.
  harness.settle();
  EXPECT_EQ(observer->progress, countTo(5));
  for (const auto& p : chosen) EXPECT_FALSE(p->mLocalPath.empty());
}

TEST_F(AlbumExportTest, AnEmptyListStartsNothingAndReportsNothing) {
  manager->addObserver(observer);
  manager->getFileImageWithArray({}, true);
  harness.advance(0.5);
  // Not even the opening report of 0 out of 0 is made, so an observer must not wait for an end
  // after asking with an empty list.
  EXPECT_TRUE(observer->progress.empty());
  EXPECT_EQ(manager->pendingExports(), 0);
  EXPECT_TRUE(albumFiles(*manager).empty());
}

TEST_F(AlbumExportTest, APhotoGoneFromTheLibraryOrUnreadableIsSkippedAndTheExportStillEnds) {
  const FileItemList chosen = firstOf(photos, 4);
  const std::string deletedUrl = chosen[1]->mUrl;
  const std::string brokenUrl = chosen[2]->mUrl;
  // Which files those are: the library's listing order is the folders' name order.
  std::vector<fs::path> files;
  // The pictures are found by walking the folders and working out each one's address, which ties
  // the two chosen photos to their files before those are spoiled.
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    if (entry.is_regular_file() && entry.path().extension() == ".jpg")
      files.push_back(entry.path());
  std::map<std::string, fs::path> byUrl;
  for (const auto& f : files)
    byUrl[plat::AssetAddress::forFile(fs::relative(f, root()).string(),
                                      plat::PhotoAsset::Type::kPhoto)] = f;
  fs::remove(byUrl.at(deletedUrl));
  // The broken file keeps its name and address, so the library still finds the photo and the
  // failure comes only when its picture is read.
  plat::testing::writeFile(byUrl.at(brokenUrl), std::string("not a picture any more"));

  exportAll(*manager, chosen, observer);
  // Skipped photos are counted as well. If they were not, the last report would stop at 2 of 4 and
  // a waiting screen would never see the end.
  EXPECT_EQ(observer->progress, countTo(4));
  EXPECT_FALSE(chosen[0]->mLocalPath.empty());
  EXPECT_TRUE(chosen[1]->mLocalPath.empty());
  EXPECT_TRUE(chosen[2]->mLocalPath.empty());
  // The fourth photo comes after both faults, so its path shows that the export carried on.
  EXPECT_FALSE(chosen[3]->mLocalPath.empty());
  EXPECT_EQ(albumFiles(*manager).size(), 2u);
  EXPECT_EQ(records(*manager).size(), 2u);
}

TEST_F(AlbumExportTest, AFailedWriteLeavesNoFileNoRecordAndThePhotoAsItWas) {
  // The counter is shared with the callback because the manager keeps the callback, and atomic
  // because exports run on a worker.
  auto writes = std::make_shared<std::atomic<int>>(0);
  LocalAlbumManager::Options options;
  options.writeFile = [writes](int fd, std::span<const uint8_t> bytes) {
    // The second photo's file gets half its bytes, as on a full disk.
    if (++*writes == 2) {
      (void)!::write(fd, bytes.data(), bytes.size() / 2);
      // Returning false reports the failure after some bytes have already reached the file, so
      // there is a partial file to clean up.
      return false;
    }
    // A write that stores fewer bytes than it was given also counts as failed.
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  manager = makeManager(std::move(options));
  // The photos are listed again so that the ones exported come from the manager with the failing
  // writer.
  photos = listAll(*manager, observer);
  const FileItemList chosen = firstOf(photos, 3);
  // A value set beforehand shows that a failed export leaves the field alone; with an empty one,
  // clearing it would go unnoticed.
  chosen[1]->mCID = "EARLIER";

  exportAll(*manager, chosen, observer);
  EXPECT_EQ(observer->progress, countTo(3));
  EXPECT_TRUE(chosen[1]->mLocalPath.empty());
  EXPECT_EQ(chosen[1]->mCID, "EARLIER");
  EXPECT_EQ(chosen[1]->mFileSize, 0u);
  EXPECT_EQ(albumFiles(*manager).size(), 2u) << "the part-written file is removed";
  const auto rows = records(*manager);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_NE(row.mUrl, chosen[1]->mUrl);

  // The next export makes it whole.
  exportAll(*manager, chosen, observer);
  EXPECT_FALSE(chosen[1]->mLocalPath.empty());
  EXPECT_EQ(records(*manager).size(), 3u);
}

// Between drawing a name and creating its file another program can take that name. The export has
// to create the file only if none is there, and draw again when one is, since opening it for
// writing would destroy the other picture.
TEST_F(AlbumExportTest, ANameTakenByAnotherWriterAfterItWasDrawnIsNeverWrittenOver) {
  const fs::path taken = fs::path(manager->albumFolder()) / "2026-12-10001.jpg";
  const fs::path free = fs::path(manager->albumFolder()) / "2026-12-10002.jpg";
  LocalAlbumManager::Options options;
  auto draws = std::make_shared<std::atomic<int>>(0);
  options.nameSource = [=](const std::string&) -> std::optional<std::string> {
    // The first name was free when drawn; another writer made its file just after.
    if ((*draws)++ == 0) {
      plat::testing::writeFile(taken, std::string("the other writer's picture"));
      return taken.string();
    }
    return free.string();
  };
  manager = makeManager(std::move(options));
  photos = listAll(*manager, observer);
  const FileItemList chosen = firstOf(photos, 1);
  exportAll(*manager, chosen, observer);
  std::ifstream in(taken);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "the other writer's picture");
  EXPECT_EQ(chosen[0]->mLocalPath, free.string());
  // One draw for the taken name and one for the free name: the export tries again once and then
  // stops drawing.
  EXPECT_EQ(*draws, 2);
}

TEST_F(AlbumExportTest, AFolderFullOfOneDatePrefixsRandomNamesSkipsNoPhoto) {
  using namespace std::chrono;
  // The clock is fixed so that the names begin with a known prefix. The prefix keeps only the
  // first digit of the day, so 19 December gives "2026121", the same as every day from the 10th to
  // the 19th.
  TWFileUtility::setDateSource([] { return sys_days{2026y / 12 / 19} + hours(9); });
  struct RestoreClock {
    // The date source is shared by the whole program, so it is put back when the scope ends, even
    // if an ASSERT leaves the test early.
    ~RestoreClock() { TWFileUtility::setDateSource({}); }
  } restore;
  // A library of more than 10,000 photos exported within the same ten days.
  const std::string head = manager->albumFolder() + "2026121";  // the folder ends in "/"
  // Every number from 0 up to the limit is taken by a one-byte file, so no random draw within that
  // range can find a free name.
  for (int n = 0; n < TWFileUtility::kNumbersPerPrefix; ++n)
    std::ofstream(head + std::to_string(n) + ".jpg").put('x');

  const FileItemList chosen = firstOf(photos, 3);
  exportAll(*manager, chosen, observer);
  EXPECT_EQ(records(*manager).size(), 3u);
  std::set<std::string> paths;
  for (const auto& photo : chosen) {
    // Finding the prefix at position 0 means that the path begins with it; the rest is then the
    // number followed by ".jpg".
    ASSERT_EQ(photo->mLocalPath.rfind(head, 0), 0u) << photo->mLocalPath;
    // With the usual range used up, the number has to lie beyond it. The conversion stops at the
    // dot, so the extension does no harm.
    EXPECT_GE(std::stoll(photo->mLocalPath.substr(head.size())), TWFileUtility::kNumbersPerPrefix);
    // The filler files hold one byte, so a larger file is a real export and not one of them.
    EXPECT_GT(fs::file_size(photo->mLocalPath), 1u);
    paths.insert(photo->mLocalPath);
  }
  EXPECT_EQ(paths.size(), 3u);
}

// Exports run one after the other, and each reports to the observers that were registered when it
// was asked for. `observer` is there for both and hears both, while `cover` comes in after the
// first request and hears only the second.
TEST_F(AlbumExportTest, AnExportAskedForWhileOneRunsWaitsAndReportsOnlyToItsOwnObservers) {
  const FileItemList firstBatch = firstOf(photos, 20);
  const FileItemList secondBatch(photos.begin() + 20, photos.begin() + 25);
  manager->addObserver(observer);
  manager->getFileImageWithArray(firstBatch, true);
  // A second screen's cover registers while the first export runs, then asks for its own.
  auto cover = std::make_shared<RecordingAlbumObserver>();
  manager->addObserver(cover);
  manager->getFileImageWithArray(secondBatch, true);
  // The count includes the export that is running as well as the one that waits.
  EXPECT_EQ(manager->pendingExports(), 2);
  ASSERT_TRUE(
      harness.runUntil([&] { return manager->pendingExports() == 0 && cover->exportEnded(); }, 60));
  harness.settle();

  EXPECT_EQ(cover->progress, countTo(5)) << "the cover never hears the first export end";
  // For 20 and then 5 photos that is 21 reports followed by 6, and a report of the second among
  // those of the first would break the sequence.
  auto expected = countTo(20);
  for (auto p : countTo(5)) expected.push_back(p);
  EXPECT_EQ(observer->progress, expected) << "one export after the other, never mixed";
  for (const auto& p : firstBatch) EXPECT_FALSE(p->mLocalPath.empty());
  for (const auto& p : secondBatch) EXPECT_FALSE(p->mLocalPath.empty());
  EXPECT_EQ(records(*manager).size(), 25u);
  EXPECT_EQ(albumFiles(*manager).size(), 25u);
}

TEST_F(AlbumExportTest, NoRecordIsLostWhileAnotherConnectionHoldsTheDatabaseLocked) {
  // Another part of the program (the transfer history on its worker) writing Spider.db all the
  // time, each time holding its write lock for a while.
  std::atomic<bool> stop{false};
  std::atomic<int> lockedRounds{0};
  // Until this thread is joined the test uses only EXPECT checks. An ASSERT would return early,
  // and destroying a thread that was not joined ends the program.
  std::thread other([&] {
    auto db = SqliteDatabase::open(manager->databasePath());
    ASSERT_TRUE(db);
    db->execute("CREATE TABLE IF NOT EXISTS Other (x integer)");
    while (!stop) {
      // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write, so the lock
      // is held for the whole 20 ms. A result other than 0 means the lock was not obtained, and
      // the round is left out.
      if (db->execute("BEGIN IMMEDIATE") == 0) {
        db->execute("INSERT INTO Other VALUES (1)");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        db->execute("COMMIT");
        ++lockedRounds;
      }
      // The pause leaves the lock free for a while, so that the export can get its turn between
      // two rounds.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const FileItemList chosen = firstOf(photos, 40);
  exportAll(*manager, chosen, observer);
  // The main thread asks for records in the middle of it all too.
  for (const auto& p : chosen) EXPECT_TRUE(manager->isCidExist(p->mCID).has_value());
  stop = true;
  other.join();
  // Shows that the other writer really was at work during the export; without enough rounds the
  // test would prove nothing.
  EXPECT_GT(lockedRounds.load(), 5);
  EXPECT_EQ(records(*manager).size(), 40u);
}

TEST_F(AlbumExportTest, IsCidExistGivesEveryRecordedAddressOfTheContentOrNothing) {
  const FileItemList chosen = firstOf(photos, 2);
  exportAll(*manager, chosen, observer);
  // Content that was never recorded gives no list at all, which differs from a list that is empty.
  EXPECT_EQ(manager->isCidExist("0000000000000000000000000000000000000000"), std::nullopt);
  // A second record of the same content (the same picture in two albums).
  auto db = SqliteDatabase::open(manager->databasePath());
  FileTableItem twin;
  twin.mUrl = "assets-library://asset/asset.JPG?id=TWIN&ext=JPG";
  twin.mCID = chosen[0]->mCID;
  // The second record is added through another connection, so the manager has to look in the
  // database to find it.
  ASSERT_EQ(FileTable::insertItem(twin, db.get()), 0);
  auto urls = manager->isCidExist(chosen[0]->mCID);
  ASSERT_TRUE(urls);
  // Both addresses come back, in the order in which they were recorded.
  EXPECT_EQ(*urls, (std::vector<std::string>{chosen[0]->mUrl, *twin.mUrl}));
}

TEST_F(AlbumExportTest, ADriveChecksContentIdsAreLookedUpTogetherOffTheMainThread) {
  const FileItemList chosen = firstOf(photos, 2);
  exportAll(*manager, chosen, observer);
  auto db = SqliteDatabase::open(manager->databasePath());
  FileTableItem twin;
  twin.mUrl = "assets-library://asset/asset.JPG?id=TWIN&ext=JPG";
  twin.mCID = chosen[0]->mCID;
  ASSERT_EQ(FileTable::insertItem(twin, db.get()), 0);
  db->close();
  std::optional<LocalAlbumManager::RecordedPhotos> found;
  manager->findRecordedPhotos({chosen[0]->mCID, "0000000000000000000000000000000000000000",
                               chosen[1]->mCID, chosen[0]->mCID},
                              [&](LocalAlbumManager::RecordedPhotos f) { found = std::move(f); });
  EXPECT_FALSE(found) << "answered later, on the main loop";
  ASSERT_TRUE(harness.runUntil([&] { return found.has_value(); }));
  EXPECT_EQ(*found, (LocalAlbumManager::RecordedPhotos{
                        {chosen[0]->mCID, {chosen[0]->mUrl, *twin.mUrl}},
                        {chosen[1]->mCID, {chosen[1]->mUrl}}}));
}

TEST_F(AlbumExportTest, LogoutReturnsEveryPhotoToNormalThroughItsOwnReport) {
  photos[0]->mStatus = PhotoStatusBackedUp;
  photos[1]->mStatus = PhotoStatusFailed;
  int announced = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      FileItem::kUploadStatusChangedNotification, [&](const rt::Notification&) { ++announced; });
  manager->resetAllItemToNormalStatus();
  for (const auto& p : photos) EXPECT_EQ(p->mStatus, PhotoStatusNormal);
  // The other 298 photos were normal already and stay silent, so two reports are enough for a
  // library of 300.
  EXPECT_EQ(announced, 2) << "only the photos that had a mark";
}

// A library that answers each lookup at once, inside the call, and notes how deep the stack
// is when the exporter asks it for the picture.
// A JPEG of width x height written a row at a time (no picture of that size is held): the top
// quarter red, the rest blue, with the Exif orientation tag when `orientation` is not 0.
void writeLargeJpeg(const fs::path& path, uint32_t width, uint32_t height, uint16_t orientation) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(out);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 50, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (orientation != 0) {
    // The Exif segment the platform tests' helper writes, without its marker and length.
    const auto tagged = plat::testing::jpegBytes(8, 8, orientation);
    const size_t length = (size_t(tagged[4]) << 8) | tagged[5];
    jpeg_write_marker(&c, JPEG_APP0 + 1, tagged.data() + 6, unsigned(length - 2));
  }
  std::vector<JSAMPLE> row(size_t{width} * 3);
  while (c.next_scanline < height) {
    const bool top = c.next_scanline < height / 4;
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x] = top ? 230 : 20;
      row[3 * x + 1] = 20;
      row[3 * x + 2] = top ? 20 : 230;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(out);
}

// Photos above the decoder's 64 Mpx limit are exported, upright, without being decoded whole;
// what cannot be exported is counted and the user told, once, at the end.
TEST_F(AlbumTest, PhotosAboveTheDecoderLimitAreExportedAndTheUnmadeOnesAreToldOnce) {
  fs::create_directories(root());
  // 67,240,000 pixels: above the 67,108,864 the decoder takes whole.
  writeLargeJpeg(root() / "a_upright.jpg", 16400, 4100, 0);
  writeLargeJpeg(root() / "b_turned.jpg", 16400, 4100, 8);
  plat::testing::writeFile(root() / "c_broken.jpg", std::string("not a picture"));
  // A PNG header claiming 9000 x 9000: too large to decode whole, and not coded again in pieces.
  std::vector<uint8_t> png = {0x89, 'P',  'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0, 0,
                              13,   'I',  'H', 'D', 'R',  0,    0,    0x23, 0x28, 0, 0,
                              0x23, 0x28, 8,   6,   0,    0,    0,    0,    0,    0, 0};
  plat::testing::writeFile(root() / "d_huge.png", png);
  plat::testing::writeFile(root() / "e_small.jpg", photoBytes(0, 24, 16, 1));
  auto manager = makeManager();
  auto observer = std::make_shared<RecordingAlbumObserver>();
  FileItemList photos = listAll(*manager, observer);
  ASSERT_EQ(photos.size(), 5u);
  auto gone = std::make_shared<FileItem>();
  gone->mUrl = plat::AssetAddress::forFile("gone.jpg", plat::PhotoAsset::Type::kPhoto);
  photos.push_back(gone);

  exportAll(*manager, photos, observer);
  EXPECT_EQ(observer->progress, countTo(6));
  struct Want {
    bool exported;
    uint32_t width, height;
  } want[] = {{true, 16400, 4100}, {true, 4100, 16400}, {false, 0, 0},
              {false, 0, 0},       {true, 24, 16},      {false, 0, 0}};
  for (size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(!photos[i]->mLocalPath.empty(), want[i].exported);
    if (!want[i].exported) continue;
    EXPECT_EQ(photos[i]->mFileSize, fs::file_size(photos[i]->mLocalPath));
    EXPECT_EQ(photos[i]->mCID, tw_common::getCidWithFilePath(photos[i]->mLocalPath).value_or(""));
    auto info = media::ImageProbe::probeFile(photos[i]->mLocalPath);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, want[i].width);
    EXPECT_EQ(info->height, want[i].height);
    EXPECT_LE(info->orientation, 1);
  }
  EXPECT_EQ(records(*manager).size(), 3u);
  // Turned a quarter anticlockwise, the red top quarter is on the left.
  media::DecodeOptions options;
  options.maxPixels = 16400ull * 4100;
  auto turned = media::ImageDecoder::decodeFileScaled(photos[1]->mLocalPath, 41, 164, options);
  ASSERT_TRUE(turned.ok());
  EXPECT_GT(turned.bitmap.pixel(2, 80)[0], 180);
  EXPECT_GT(turned.bitmap.pixel(38, 80)[2], 180);
  EXPECT_GT(turned.bitmap.pixel(38, 2)[2], 180);

  // The broken photo and the huge PNG, not the one gone from the library.
  harness.settle();
  ui::AlertView* alert = harness.alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->message(), std::string(LocalAlbumManager::kFailedToCreateImage) + " (2)");
  ASSERT_TRUE(harness.answerAlert(0));
  EXPECT_EQ(harness.alert(), nullptr) << "one alert for the export";
}

// A library that answers each lookup at once, inside the call, and notes how deep the stack
// is when the exporter asks it for the picture.
class StackProbeLibrary : public plat::PhotoLibrary {
 public:
  class Asset : public plat::PhotoAsset {
   public:
    // The asset keeps a plain pointer to the library it reports to, so the library has to live as
    // long as its assets are in use.
    Asset(std::string url, StackProbeLibrary* library) : url_(std::move(url)), library_(library) {}
    Type type() const override { return Type::kPhoto; }
    const std::string& url() const override { return url_; }
    ui::ImagePtr fullResolutionImage() const override {
      // The frame itself, not a local: a sanitizer may keep locals on a stack of its own.
      const auto at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
      library_->lowest = std::min(library_->lowest.load(), at);
      library_->highest = std::max(library_->highest.load(), at);
      return nullptr;  // nor a thumbnail: skipped, so the test is about the walk alone
    }
    ui::ImagePtr thumbnail() const override { return nullptr; }

   private:
    std::string url_;
    StackProbeLibrary* library_;
  };

  // The starting values are the far ends of the range, so the first address measured replaces
  // both.
  std::atomic<uintptr_t> lowest{UINTPTR_MAX};
  std::atomic<uintptr_t> highest{0};

  bool available() const override { return true; }
  // Nothing is listed, because the test makes its photos by hand and the export looks them up by
  // address.
  void enumerateGroups(GroupFn, FailureFn) override {}
  void assetForUrl(const std::string& url, AssetFn result, FailureFn,
                   std::shared_ptr<rt::RunLoop>) override {
    // Answering before the call returns is the hard case for a walk through the photos: if each
    // answer started the next lookup from within itself, every photo would add its frames to the
    // stack.
    result(std::make_shared<Asset>(url, this));
  }
};

// Based on the plain album fixture, so no 300 pictures are written to disk. All 5000 photos lack a
// picture and are skipped, which still takes each of them through the full walk.
TEST_F(AlbumTest, FiveThousandPhotosAreWalkedWithoutTheStackGrowing) {
  auto library = std::make_shared<StackProbeLibrary>();
  auto manager = makeManager(over(library));
  FileItemList many;
  for (int i = 0; i < 5000; ++i) {
    auto p = std::make_shared<FileItem>();
    p->mUrl = "assets-library://asset/asset.JPG?id=" + std::to_string(i) + "&ext=JPG";
    many.push_back(p);
  }
  auto observer = std::make_shared<RecordingAlbumObserver>();
  exportAll(*manager, many, observer);
  // A skipped photo counts in the progress too, so the reports run from 0 to 5000.
  EXPECT_EQ(observer->progress.size(), 5001u);
  // The distance between the deepest and the shallowest call must stay below 4096 bytes. Even 16
  // bytes more for each photo would add up to 80,000.
  EXPECT_LT(library->highest - library->lowest, 4096u) << "every photo at the same depth";
}

}  // namespace
}  // namespace tw::testing
