/*
 * Runs the photo backup screen over a folder of generated photos, with a faked drive listing and
 * an upload queue whose tasks are faked too. Opening the screen lists the library and starts a
 * drive check, which stays pending until the test answers it; the answered content ids are then
 * looked up in the real backup records and photos get their status. A tap on the backup button
 * passes the tip, the network question and the export before anything reaches the queue. The photo
 * items are shared by the screen, the queue and the tests, which also set statuses on them
 * directly. A test must answer the drive check before it expects a backup to start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>

#include "app/album/AlbumGridSupport.h"
#include "app/drive/CloudAlbumController.h"
#include "app/drive/FakeUploadTasks.h"
#include "app/drive/UploadManager.h"
#include "app/shell/BPSystem.h"
#include "app/shell/NetworkMonitor.h"
#include "app/shell/TwFileManager.h"
#include "cloud/model/User.h"
#include "common/tw_common.h"
#include "rt/CredentialStore.h"
#include "rt/UserDefaults.h"
#include "support/Screenshots.h"
#include "ui/Window.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// The drive folder as the screen lists it: the test answers each listing when it likes.
struct FakeDriveFolder {
  // What the screen asked for, and the listener to answer. Entries are never erased, neither on an
  // answer nor on a cancel, so the size of the map counts the requests made so far.
  struct Listing {
    std::string userId, path;
    std::shared_ptr<FileListener> listener;
  };
  std::map<uint32_t, Listing> listings;
  // Cancelling just notes the id. The listing stays, so a test can still send it a late answer.
  std::vector<uint32_t> cancelled;
  // The content ids looked up in the backup records, one list per lookup.
  std::vector<std::vector<std::string>> lookups;
  // Rises by one with each listing, so the highest key in the map is the latest request.
  uint32_t nextId = 7;

  // The lambdas hold a plain pointer to this object, so it has to outlive the screen that receives
  // them.
  CloudAlbumController::Engines engines(std::function<int32_t()> net,
                                        std::shared_ptr<UploadManager> queue) {
    CloudAlbumController::Engines e;
    e.netStatus = std::move(net);
    e.queue = std::move(queue);
    e.listFolder = [this](const std::string& user, const std::string& path,
                          std::shared_ptr<FileListener> listener) {
      // Stored under the same id that is returned next; the counter moves on only afterwards.
      listings[nextId] = {user, path, std::move(listener)};
      return nextId++;
    };
    e.cancelListing = [this](uint32_t id) { cancelled.push_back(id); };
    e.findRecords = [this](std::vector<std::string> cids,
                           std::function<void(CloudAlbumController::RecordedPhotos)> done) {
      // Copied for the test before the ids are moved on. The lookup itself is the real one, made
      // in whichever manager is the current instance at that moment.
      lookups.push_back(cids);
      LocalAlbumManager::instance()->findRecordedPhotos(std::move(cids), std::move(done));
    };
    return e;
  }
  // Answers the last listing with these files (name, content id), or with a failure.
  void answerFiles(const std::vector<std::pair<std::string, std::string>>& files,
                   int32_t code = 0) {
    ASSERT_FALSE(listings.empty());
    // A copy of the entry, so the listener stays alive through the callback even if the screen
    // asks for another listing meanwhile.
    auto [id, listing] = *listings.rbegin();
    auto list = std::make_shared<BpFileList>();
    for (const auto& [name, cid] : files) {
      auto file = std::make_shared<BpFile>();
      file->mPath = listing.path;
      file->mFileName = name;
      file->mType = 1;
      file->mCid = cid;
      list->mFileList.push_back(file);
    }
    // With a code other than 0 the listener gets no list, so files passed along with a failure
    // never reach the screen.
    listing.listener->getUserFileListRet(code == 0 ? list : nullptr, code, {}, id);
  }
  // The same with files of these content ids under names of their own.
  void answer(const std::vector<std::string>& cids, int32_t code = 0) {
    // The names run drive0.jpg, drive1.jpg and so on, so they are distinct even when content ids
    // repeat.
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& cid : cids)
      files.emplace_back("drive" + std::to_string(files.size()) + ".jpg", cid);
    answerFiles(files, code);
  }
};

// Adds to the album grid fixture what a backup needs: stores in the temporary folder, a signed-in
// account, an upload queue and the faked drive.
class CloudAlbumTest : public AlbumGridTest {
 protected:
  void SetUp() override {
    AlbumGridTest::SetUp();
    defaults = std::make_unique<rt::UserDefaults>(home.path() / "defaults.json");
    credentials = std::make_unique<rt::CredentialStore>(home.path() / "credentials");
    // Plain pointers are handed over here, so the teardown has to detach them before the fixture's
    // members go.
    BPSystem::useStores(defaults.get(), credentials.get());
    signIn("u1");
    queue = std::make_shared<UploadManager>(tasks.engines());
  }
  void TearDown() override {
    if (album) album->hideTipView();
    // Off the stack now: the screen cancels its listing through `drive` as it goes.
    if (nav) nav->popToRootViewController(false);
    // Lets the pop finish while the faked drive and the queue still exist; the fixture's own
    // reference to the screen goes next.
    harness.settle();
    album.reset();
    AlbumGridTest::TearDown();
    queue.reset();
    // Signing out comes while the stores are still attached, and detaching them comes last.
    BPSystem::logout();
    BPSystem::useStores(nullptr, nullptr);
  }

  // Replaces the current account and touches nothing else, so a test can change accounts with the
  // screen open.
  void signIn(const std::string& id) {
    auto user = std::make_shared<User>();
    user->mUserId = id;
    BPSystem::setUser(user);
  }

  // The backup screen over a folder library of `n` photos (some of them exported first when
  // `prepare` says so), its drive listing pending.
  void openBackup(int n, std::function<void(const FileItemList&)> prepare = {}) {
    makeLibrary(n);
    openBackupWith({}, std::move(prepare));
  }
  void openBackupWith(LocalAlbumManager::Options options,
                      std::function<void(const FileItemList&)> prepare = {}) {
    manager = makeManager(std::move(options));
    // Has to come before the screen is made: the record lookup asks for the current instance, and
    // must find this manager.
    LocalAlbumManager::useInstance(manager);
    // Runs on the manager's own listing before the screen exists, so exports and records made here
    // are already in place when the screen lists the library.
    if (prepare) {
      auto observer = std::make_shared<RecordingAlbumObserver>();
      prepare(listAll(*manager, observer));
    }
    // The network status is read from the fixture at each call, so a test can change `net` between
    // two taps and the next tap sees it.
    album = std::make_shared<CloudAlbumController>(drive.engines([this] { return net; }, queue));
    nav->pushViewController(album, false);
    // Waits for the photos alone. The drive's answer is still outstanding on return.
    ASSERT_TRUE(harness.runUntil([&] { return !album->filtItemList().empty(); }));
    harness.settle();
  }

  // Four photos to a row: index 5 is row 1, tile 1. Null if the table gives no backup cell for
  // that row.
  UIImageViewAdditions* tile(int index) const {
    auto* cell = dynamic_cast<LocalBackupCell*>(album->tableView()->cellForRow({0, index / 4}));
    return cell ? cell->tile(index % 4) : nullptr;
  }
  // An index past the end throws here instead of reading stray memory.
  FileItem& photo(size_t i) { return *album->filtItemList().at(i)->mFileItem; }
  std::vector<int32_t> statuses() {
    std::vector<int32_t> out;
    for (const auto& e : album->filtItemList()) out.push_back(e->mFileItem->mStatus);
    return out;
  }
  // Exports the photos and waits for the end. With `record` false a photo gets its file and
  // content id but no backup record, which lets a test tell the two apart.
  void export_(const FileItemList& photos, bool record) {
    auto observer = std::make_shared<RecordingAlbumObserver>();
    manager->addObserver(observer);
    observer->progress.clear();
    manager->getFileImageWithArray(photos, record);
    ASSERT_TRUE(harness.runUntil([&] { return observer->exportEnded(); }, 60));
    manager->removeObserver(observer);
  }
  void tapBackup() { ASSERT_TRUE(harness.tap(*album->backupButton())); }
  // Answers the drive check and waits for its record lookups.
  void check(const std::vector<std::string>& cids, int32_t code = 0) {
    drive.answer(cids, code);
    ASSERT_TRUE(harness.runUntil([&] { return !album->isCheckingDrive(); }));
  }
  void checkFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    drive.answerFiles(files);
    ASSERT_TRUE(harness.runUntil([&] { return !album->isCheckingDrive(); }));
  }
  void closeTipIfShown() {
    // The screen keeps the tip view after hiding it, so being on screen is judged by its
    // superview. The 0.3 s gives the tip time to appear before its button is tapped.
    if (album->tipView() && album->tipView()->superview()) {
      harness.advance(0.3);
      ASSERT_TRUE(harness.tap(*album->tipHideButton()));
    }
  }
  // Clears the cache as the settings screen does, and waits for the end.
  void clearCache() {
    struct Listener : TwCleanerListener {
      // Stays at -1 until the cleaner reports, so the wait ends on a result of 0 or more and the
      // assertion then demands 0.
      int status = -1;
      void onCompletedWithStatus(int s) override { status = s; }
    };
    auto listener = std::make_shared<Listener>();
    TwFileManager::clearCacheWithListener(listener);
    ASSERT_TRUE(harness.runUntil([&] { return listener->status >= 0; }, 30));
    ASSERT_EQ(listener->status, 0);
  }
  // The library delivered to the screen again; its drive check then runs.
  void relist() {
    manager->getDataWithObserver(
        std::static_pointer_cast<LocalAlbumDelegate>(std::shared_ptr<CloudAlbumController>(album)));
    // Returns with a new drive listing pending, so the caller has to answer it before looking at
    // statuses.
    ASSERT_TRUE(harness.runUntil([&] { return album->isCheckingDrive(); }));
  }
  // True already when no export has begun, so it cannot show that a tap was refused. After it,
  // callers settle the harness once more before they read the queue.
  bool waitForExportEnd() {
    return harness.runUntil([&] { return !album->coverView() && manager->pendingExports() == 0; },
                            60);
  }

  std::unique_ptr<rt::UserDefaults> defaults;
  std::unique_ptr<rt::CredentialStore> credentials;
  // Declared before the queue, so the fake is destroyed after the queue that was built on its
  // engines. The faked drive stands before the screen for the same reason.
  FakeUploadTasks tasks;
  std::shared_ptr<UploadManager> queue;
  FakeDriveFolder drive;
  int32_t net = NetStatusWiFi;
  std::shared_ptr<CloudAlbumController> album;
};

TEST_F(CloudAlbumTest, BackedUpMeansARecordOfThisPhoneAndTheContentIdOnTheDrive) {
  std::string recordedOnDrive, recordedOnly, bytesOnly;
  // Photos 0 and 1 are exported with a record, photo 2 without one, and photo 3 is not exported.
  openBackup(4, [&](const FileItemList& photos) {
    export_({photos[0], photos[1]}, true);
    export_({photos[2]}, false);
    recordedOnDrive = photos[0]->mCID;
    recordedOnly = photos[1]->mCID;
    bytesOnly = photos[2]->mCID;
  });
  ASSERT_EQ(drive.listings.size(), 1u);
  EXPECT_EQ(drive.listings.begin()->second.userId, "u1");
  EXPECT_EQ(drive.listings.begin()->second.path, "/手机相册/");
  ASSERT_NE(album->hintView(), nullptr);
  EXPECT_NE(harness.label("正在获取云端同步信息，请稍候"), nullptr);
  EXPECT_NE(harness.label("系统相册(4)"), nullptr);
  harness.png(support::screenshotPath("drive-backup-checking"));
  ASSERT_FALSE(recordedOnDrive.empty());
  // The drive names photo 0, photo 2 and an id that belongs to none of them. Photo 1 has a record
  // but is not on the drive, photo 2 is on the drive but has no record, so photo 0 alone meets
  // both conditions.
  check({recordedOnDrive, bytesOnly, "0000000000000000000000000000000000000000"});
  EXPECT_EQ(album->hintView(), nullptr);
  std::vector<int32_t> expected(4, PhotoStatusNormal);
  // The expected place is found by content id and not by position in the list.
  for (size_t i = 0; i < 4; ++i) {
    if (photo(i).mCID == recordedOnDrive) expected[i] = PhotoStatusBackedUp;
  }
  EXPECT_EQ(statuses(), expected);
  // Makes sure the loop found its photo. Without this, a screen that marks nothing would match a
  // list of nothing but normal statuses.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), PhotoStatusBackedUp), 1);
  (void)recordedOnly;
  harness.settle();
  harness.png(support::screenshotPath("drive-backup-marked"));
}

TEST_F(CloudAlbumTest, AFolderNamingOneContentIdManyTimesIsLookedUpOncePerId) {
  std::string cid;
  openBackup(2, [&](const FileItemList& photos) {
    export_({photos[0]}, true);
    cid = photos[0]->mCID;
  });
  // A hundred thousand files in the folder, naming only two content ids between them.
  std::vector<std::string> cids(50000, cid);
  cids.insert(cids.end(), 50000, "0000000000000000000000000000000000000000");
  check(cids);
  ASSERT_EQ(drive.lookups.size(), 1u) << "one lookup for the whole check";
  // The two ids in the order they first appear; sorted order would put the zeros in front.
  EXPECT_EQ(drive.lookups[0], (std::vector<std::string>{cid, cids.back()}));
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusBackedUp, PhotoStatusNormal}));
}

// The title bar's button stays within reach above the overlay: a tap during the check backs
// nothing up, and once the check marks both photos there is nothing left to send.
TEST_F(CloudAlbumTest, ATapDuringTheDriveCheckBacksNothingUp) {
  std::vector<std::string> cids;
  openBackup(2, [&](const FileItemList& photos) {
    export_(photos, true);
    for (const auto& p : photos) cids.push_back(p->mCID);
  });
  // Marks the tip as seen, so that the tip cannot be what holds the backup back.
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  ASSERT_NE(album->hintView(), nullptr);
  tapBackup();
  harness.advance(1);
  EXPECT_EQ(album->coverView(), nullptr);
  EXPECT_EQ(manager->pendingExports(), 0);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusNormal, PhotoStatusNormal}));
  check(cids);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusBackedUp, PhotoStatusBackedUp}));
  tapBackup();
  harness.advance(1);
  EXPECT_EQ(album->coverView(), nullptr);
  EXPECT_TRUE(queue->getUPloadList().empty());
}

// A failed check marks nothing and says so; a backup then checks again before anything is
// sent. A folder the drive does not have yet is an empty one.
struct CheckAnswer {
  int32_t code;
  bool fails;
};

class CloudAlbumCheckTest : public CloudAlbumTest,
                            public ::testing::WithParamInterface<CheckAnswer> {};

TEST_P(CloudAlbumCheckTest, AFailedCheckIsToldAndABackupNeedsASuccessfulOne) {
  std::vector<std::string> cids;
  openBackup(2, [&](const FileItemList& photos) {
    export_({photos[0]}, true);
    cids.push_back(photos[0]->mCID);
  });
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  // For the failing codes, as for 404, these ids never arrive: the fake sends no list with a code
  // other than 0.
  check(cids, GetParam().code);
  EXPECT_EQ(album->hintView(), nullptr);
  // Here 0 is the normal status; the later tests also use 1, the failed one.
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(album->pendingListing(), -1);
  // A missing folder counts as a successful check of an empty one. Photo 0 is therefore sent as
  // well, in spite of its record, which makes two uploads.
  if (!GetParam().fails) {
    EXPECT_EQ(harness.alert(), nullptr);
    tapBackup();
    ASSERT_TRUE(waitForExportEnd());
    harness.settle();
    EXPECT_EQ(queue->getUPloadList().size(), 2u);
    return;
  }
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), "获取数据失败");
  ASSERT_TRUE(harness.answerAlert(0));
  tapBackup();
  harness.advance(1);
  EXPECT_EQ(album->coverView(), nullptr) << "no backup from a failed check";
  EXPECT_EQ(manager->pendingExports(), 0);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 0}));
  // The faked drive keeps the failed listing, so the second entry is the one the tap started. It
  // is also the one answered next.
  ASSERT_EQ(drive.listings.size(), 2u) << "the tap checks again";
  EXPECT_NE(album->hintView(), nullptr);
  check(cids);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusBackedUp, 0}));
  tapBackup();
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  // Photo 0 now has both its record and its id on the drive, so it is left out.
  ASSERT_EQ(queue->getUPloadList().size(), 1u) << "only the photo the drive lacks";
  EXPECT_EQ(queue->getUPloadList()[0]->mLocalPath, photo(1).mLocalPath);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloudAlbumCheckTest,
                         ::testing::Values(CheckAnswer{500, true}, CheckAnswer{-1001, true},
                                           CheckAnswer{404, false}),
                         [](const auto& info) {
                           // Test names must be unique and made of letters and digits; these come
                           // out as Fails0, Fails1 and Absent2.
                           return info.param.fails ? "Fails" + std::to_string(info.index)
                                                   : "Absent" + std::to_string(info.index);
                         });

// The cache cleared in the middle of a session takes Spider.db and every export with it: the
// next exports are recorded all the same, and the photos the drive folder already holds are
// recorded, not sent a second time.
TEST_F(CloudAlbumTest, AfterACacheClearThePhotosTheDriveHoldsAreRecordedNotSentAgain) {
  openBackup(3);
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  // An empty answer with code 0 is a successful check of an empty folder, so all three photos are
  // due.
  check({});
  tapBackup();
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  // A copy of the list, so the loop below can walk it while ending the tasks changes the queue.
  const auto sent = queue->getUPloadList();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::string> cids;
  for (size_t i = 0; i < 3; ++i) {
    cids.push_back(photo(i).mCID);
    // Ending a task with 0 reports success, which is what marks the photo as backed up.
    tasks.end(sent[i]->mTaskID, 0);
  }
  harness.settle();
  ASSERT_EQ(statuses(), std::vector<int32_t>(3, PhotoStatusBackedUp));

  clearCache();
  ASSERT_FALSE(fs::exists(manager->databasePath()));
  EXPECT_EQ(manager->isCidExist(cids[0]), std::nullopt) << "the records went with the file";
  // The library delivered again, as to a screen shown anew: the drive is checked again, and
  // without records nothing counts as backed up.
  relist();
  // The drive holds all three ids, but their records are gone, and one without the other is not
  // enough.
  check(cids);
  EXPECT_EQ(statuses(), std::vector<int32_t>(3, PhotoStatusNormal));

  // Cleared once more between the check and the backup: the export makes what it needs.
  clearCache();
  ASSERT_FALSE(fs::exists(manager->databasePath()));
  tapBackup();
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  // These are the three finished uploads of the first backup, which the queue still lists. A
  // second sending would make the count larger.
  EXPECT_EQ(queue->getUPloadList().size(), 3u) << "nothing is sent again";
  EXPECT_EQ(statuses(), std::vector<int32_t>(3, PhotoStatusBackedUp));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Exporting the same picture again gives the same id, and this is what lets the export be
    // matched with the drive's files.
    EXPECT_EQ(photo(i).mCID, cids[i]) << "the same picture, the same bytes";
    auto urls = manager->isCidExist(cids[i]);
    ASSERT_TRUE(urls) << "recorded in the new Spider.db";
    EXPECT_EQ(*urls, std::vector<std::string>{photo(i).mUrl});
  }
  // Checks again from the new records, so the marks do not rest on statuses left over from the
  // backup.
  relist();
  check(cids);
  EXPECT_EQ(statuses(), std::vector<int32_t>(3, PhotoStatusBackedUp));
}

// Export names are unique only in the album folder: an upload never replaces a drive file of
// another content id, and a name the folder lacks is kept.
TEST_F(CloudAlbumTest, NoUploadTakesANameTheDriveFolderHoldsForAnotherPicture) {
  makeLibrary(3);
  LocalAlbumManager::Options named;
  // Shared, because copies of the name source must go on drawing from one counter. The exports are
  // named IMG_0.jpg, IMG_1.jpg, IMG_2.jpg in turn.
  auto drawn = std::make_shared<int>(0);
  named.nameSource = [drawn](const std::string& folder) {
    return std::optional<std::string>(
        (fs::path(folder) / ("IMG_" + std::to_string((*drawn)++) + ".jpg")).string());
  };
  openBackupWith(std::move(named));
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  const std::string other = "0123456789ABCDEF0123456789ABCDEF01234567";
  // Names 0 and 2 are taken in the drive folder by a different picture, while name 1 is free.
  checkFiles({{"IMG_0.jpg", other}, {"IMG_2.jpg", other}});
  tapBackup();
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  const auto& list = queue->getUPloadList();
  ASSERT_EQ(list.size(), 3u);
  std::set<std::string> names;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i]->mLocalPath, photo(i).mLocalPath);
    ASSERT_EQ(list[i]->mCloudPath.rfind("/手机相册/", 0), 0u) << list[i]->mCloudPath;
    EXPECT_EQ(fs::path(list[i]->mCloudPath).extension(), ".jpg");
    names.insert(list[i]->mCloudPath);
  }
  // A set, so three entries mean that no two uploads share a target.
  EXPECT_EQ(names.size(), 3u);
  // The local file keeps its name; the new one applies to the path on the drive alone.
  EXPECT_EQ(photo(0).mFileName, "IMG_0.jpg");
  EXPECT_EQ(names.count("/手机相册/IMG_0.jpg"), 0u) << "another picture's name in the folder";
  EXPECT_EQ(names.count("/手机相册/IMG_2.jpg"), 0u);
  EXPECT_EQ(list[1]->mCloudPath, "/手机相册/IMG_1.jpg");
}

TEST_F(CloudAlbumTest, SelectingRetitlesTheButtonAndANewListEmptiesTheSelection) {
  openBackup(5);
  check({});
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
  // Taps apart, as a person's are (two quick ones at one place make a double tap).
  auto tapTile = [&](int i) {
    harness.settle();  // the grid is laid out again after the drive's answer
    ASSERT_TRUE(harness.tap(*tile(i)));
    harness.advance(0.5);
  };
  // Three taps select three photos, and the same three taps again clear them. An empty selection
  // means that the whole album is to be backed up.
  for (int i = 0; i < 3; ++i) tapTile(i);
  EXPECT_EQ(album->backupButton()->currentTitle(), "备份(3)");
  EXPECT_FALSE(album->isBackupAll());
  for (int i = 0; i < 3; ++i) tapTile(i);
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
  EXPECT_TRUE(album->isBackupAll());
  // A tap of another grid mode is not this screen's.
  rt::NotificationCenter::defaultCenter().post(
      UIImageViewAdditions::kTapedNotification, {},
      {{UIImageViewAdditions::kFileInfoKey, album->filtItemList()[0]},
       {UIImageViewAdditions::kSelectedKey, 1},
       {UIImageViewAdditions::kModelKey, int(AlbumGridModeSend)}});
  EXPECT_EQ(album->selectionSize(), 0u);

  tapTile(4);
  EXPECT_EQ(album->backupButton()->currentTitle(), "备份(1)");
  // A freshly delivered library replaces the list, so a selection made on the old one must not
  // survive it.
  manager->getDataWithObserver(
      std::static_pointer_cast<LocalAlbumDelegate>(std::shared_ptr<CloudAlbumController>(album)));
  ASSERT_TRUE(harness.runUntil([&] { return album->selectionSize() == 0; }));
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
}

TEST_F(CloudAlbumTest, BackupAllTakesNormalAndFailedPhotosAndQueuesThemWithTheirPhoto) {
  openBackup(5);
  check({});
  const int32_t before[] = {PhotoStatusNormal, PhotoStatusFailed, PhotoStatusQueued,
                            PhotoStatusUploading, PhotoStatusBackedUp};
  // One photo for each status, written straight to the item without a notification. Photos 0 and
  // 1, normal and failed, are the ones a backup may take.
  for (size_t i = 0; i < 5; ++i) photo(i).mStatus = before[i];
  tapBackup();
  // The account has not ticked the tip away here, so the tap brings it up.
  ASSERT_NE(album->tipView(), nullptr) << "the tip comes before the backup";
  harness.advance(0.3);
  EXPECT_TRUE(harness.window().isStatusBarHidden());
  harness.png(support::screenshotPath("drive-backup-tip"));
  closeTipIfShown();
  EXPECT_FALSE(harness.window().isStatusBarHidden());
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  const auto& list = queue->getUPloadList();
  ASSERT_EQ(list.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The task watches the very item the screen shows, which is how upload progress reaches the
    // photo.
    EXPECT_EQ(list[i]->observer.lock().get(), &photo(i));
    EXPECT_EQ(list[i]->mCloudPath, "/手机相册/" + photo(i).mFileName);
    EXPECT_EQ(list[i]->mLocalPath, photo(i).mLocalPath);
    // The fallback "-" keeps a file that cannot be hashed from matching an empty id.
    EXPECT_EQ(list[i]->mCid, tw_common::getCidWithFilePath(photo(i).mLocalPath).value_or("-"));
    EXPECT_EQ(list[i]->mFileSize, fs::file_size(photo(i).mLocalPath));
    EXPECT_EQ(list[i]->mUserID, "u1");
  }
  EXPECT_EQ(album->backupButton()->currentTitle(), "备份中");
  // The queue's first tick tells the photos they upload.
  tasks.progress(list[0]->mTaskID, 50);
  // Goes just past one tick of the queue, so the progress reported above is passed on to the
  // photo.
  harness.advance(UploadManager::kTickInterval + 0.1);
  EXPECT_EQ(photo(0).mStatus, PhotoStatusUploading);
  EXPECT_EQ(album->backupButton()->currentTitle(), "备份中");
  harness.png(support::screenshotPath("drive-backup-running"));
  tasks.end(list[0]->mTaskID, 0);
  tasks.end(list[1]->mTaskID, 0);
  harness.settle();
  EXPECT_EQ(photo(0).mStatus, PhotoStatusBackedUp);
  EXPECT_EQ(photo(1).mStatus, PhotoStatusBackedUp);
  EXPECT_EQ(album->backupButton()->currentTitle(), "备份中") << "photo 3 still uploads";
  // Photo 3 was set to uploading by hand and has no task in the queue to finish it. Its end is
  // therefore set by hand too, and the notification is posted because a direct write tells nobody.
  photo(3).mStatus = PhotoStatusBackedUp;
  rt::NotificationCenter::defaultCenter().post(FileItem::kUploadStatusChangedNotification);
  EXPECT_FALSE(album->isBackuping());
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
}

TEST_F(CloudAlbumTest, ABackupThatDoesNotGoAheadLeavesEveryPhotoAsItWas) {
  openBackup(3);
  check({});
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  photo(1).mStatus = PhotoStatusFailed;
  net = NetStatusWWAN;
  tapBackup();
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), "当前为非WiFi网络，是否继续备份？");
  EXPECT_EQ(harness.alert()->buttonTitles(), (std::vector<std::string>{"是", "否"}));
  harness.png(support::screenshotPath("drive-backup-mobile-question"));
  // Button 1 is 否. The failed photo must keep its own status as well, so it is not enough that
  // nothing is queued.
  ASSERT_TRUE(harness.answerAlert(1));
  harness.settle();
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 1, 0})) << "否 marks nothing queued";
  EXPECT_EQ(album->coverView(), nullptr);

  net = NetStatusNone;
  tapBackup();
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), "当前没有可用网络，无法备份");
  ASSERT_TRUE(harness.answerAlert(0));
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 1, 0}));

  net = NetStatusWWAN;
  // With one tile selected, the backup takes photo 2 and leaves the other two, though both could
  // be sent.
  ASSERT_TRUE(harness.tap(*tile(2)));
  harness.advance(0.5);
  tapBackup();
  ASSERT_TRUE(harness.answerAlert(0));
  EXPECT_EQ(photo(2).mStatus, PhotoStatusQueued) << "marked once its export starts";
  EXPECT_NE(album->coverView(), nullptr);
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  ASSERT_EQ(queue->getUPloadList().size(), 1u);
  EXPECT_EQ(queue->getUPloadList()[0]->mLocalPath, photo(2).mLocalPath);
}

TEST_F(CloudAlbumTest, APhotoWhoseExportFailedGetsItsStatusBackAndIsNotUploaded) {
  // Every JPEG write fails.
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  makeLibrary(2);
  LocalAlbumManager::Options failing;
  failing.writeFile = [](int, std::span<const uint8_t>) { return false; };
  openBackupWith(std::move(failing));
  check({});
  // The two photos start with different statuses, so the check below shows that each gets back its
  // own and not one common value.
  photo(0).mStatus = PhotoStatusFailed;
  tapBackup();
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  EXPECT_TRUE(queue->getUPloadList().empty());
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusFailed, PhotoStatusNormal}));
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
}

TEST_F(CloudAlbumTest, TheTipComesBeforeEachBackupUntilTickedForThatAccount) {
  openBackup(1);
  check({});
  net = NetStatusNone;  // nothing is exported: the tip alone is looked at
  tapBackup();
  ASSERT_NE(album->tipView(), nullptr);
  harness.advance(0.3);
  EXPECT_EQ(album->tipView()->frame(), (ui::Rect{0, 0, 320, 480}));
  // One tap brought up both the tip and the no-network alert. The alert is answered first, then
  // the tip's own buttons are used.
  ASSERT_TRUE(harness.answerAlert(0));
  ASSERT_TRUE(harness.tap(*album->tipChooseButton()));
  EXPECT_EQ(defaults->objectForKey(CloudAlbumController::tipKey("u1")), nlohmann::json(true));
  ASSERT_TRUE(harness.tap(*album->tipHideButton()));
  // Hiding takes the view off the window but the screen keeps it, so the superview tells whether
  // it is shown.
  EXPECT_EQ(album->tipView()->superview(), nullptr);
  tapBackup();
  EXPECT_EQ(album->tipView()->superview(), nullptr) << "switched off for u1";
  ASSERT_TRUE(harness.answerAlert(0));
  // The mark is stored under a key made from the account id, so the one set for u1 does not count
  // for u2.
  signIn("u2");
  tapBackup();
  EXPECT_NE(album->tipView()->superview(), nullptr) << "another account still sees it";
  ASSERT_TRUE(harness.answerAlert(0));
}

TEST_F(CloudAlbumTest, LeavingCancelsTheDriveCheckAndNothingReachesAGoneScreen) {
  auto& centre = rt::NotificationCenter::defaultCenter();
  // Counts taken before the screen opens, so observers that belong to others do not disturb the
  // comparison at the end.
  const size_t taps = centre.observerCount(UIImageViewAdditions::kTapedNotification);
  const size_t statusChanges = centre.observerCount(FileItem::kUploadStatusChangedNotification);
  const size_t clears = centre.observerCount(TwFileManager::kCleanCacheFinishedNotification);
  openBackup(2);
  ASSERT_EQ(drive.listings.size(), 1u);
  const uint32_t pending = drive.listings.begin()->first;
  ASSERT_TRUE(harness.tap(*harness.button(" 返回")));
  harness.settle();
  EXPECT_EQ(drive.cancelled, std::vector<uint32_t>{pending});
  EXPECT_EQ(nav->topViewController(), rootScreen.get());
  // From here the fixture's own reference is dropped, and any owner left over would keep this
  // pointer alive.
  std::weak_ptr<CloudAlbumController> gone = album;
  album.reset();
  harness.advance(1);
  // The faked drive still holds the cancelled listing and its listener at this point, so expiry
  // also shows that the listener does not own the screen.
  EXPECT_TRUE(gone.expired()) << "neither the listing nor an observer keeps the screen";
  EXPECT_EQ(centre.observerCount(UIImageViewAdditions::kTapedNotification), taps);
  EXPECT_EQ(centre.observerCount(FileItem::kUploadStatusChangedNotification), statusChanges);
  EXPECT_EQ(centre.observerCount(TwFileManager::kCleanCacheFinishedNotification), clears);
  drive.answer({});  // a late answer reaches nobody
}

}  // namespace
}  // namespace tw::testing
