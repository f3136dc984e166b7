/*
 * Tests the album backup screen with the drive's folder listing and the upload tasks replaced by
 * fakes, while the album manager and the upload queue are the real ones. openBackup() makes a
 * photo library, may export some photos beforehand, and pushes the screen, whose drive listing
 * then waits until the test calls answer(). The answer decides which photos are marked as backed
 * up. A tap on the backup button then goes by the tip, the network status and the selection before
 * photos are exported and queued. `net`, `drive` and `defaults` are the levers a test moves
 * between taps, and BPSystem holds the signed-in account.
 */
#include <gtest/gtest.h>

#include <filesystem>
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
  // What the screen asked for and whom to tell. The listener is held here by a shared_ptr, so a
  // listener that owned its screen would keep that screen alive; the leaving test relies on this.
  struct Listing {
    std::string userId, path;
    std::shared_ptr<FileListener> listener;
  };
  // Entries stay after being answered or cancelled, and ids rise, so the last entry is the newest
  // listing.
  std::map<uint32_t, Listing> listings;
  // Cancelling is merely noted. The listing stays answerable, which lets a test send an answer
  // that comes too late.
  std::vector<uint32_t> cancelled;
  std::vector<std::string> lookups;  // content ids looked up in the backup records
  uint32_t nextId = 7;

  // The lambdas capture `this`, so the folder must outlive the screen that holds these engines.
  CloudAlbumController::Engines engines(std::function<int32_t()> net,
                                        std::shared_ptr<UploadManager> queue) {
    CloudAlbumController::Engines e;
    e.netStatus = std::move(net);
    e.queue = std::move(queue);
    e.listFolder = [this](const std::string& user, const std::string& path,
                          std::shared_ptr<FileListener> listener) {
      // Stored under the id that is then returned: the first listing is kept as 7 and the screen
      // is given 7, the next one gets 8.
      listings[nextId] = {user, path, std::move(listener)};
      return nextId++;
    };
    e.cancelListing = [this](uint32_t id) { cancelled.push_back(id); };
    e.recordedPhotos = [this](const std::string& cid) {
      // Notes the id before asking the real album manager, so a test can count the lookups and
      // still get true answers.
      lookups.push_back(cid);
      return LocalAlbumManager::instance()->isCidExist(cid);
    };
    return e;
  }
  // Answers the last listing with files of these content ids (code 0), or with a failure.
  void answer(const std::vector<std::string>& cids, int32_t code = 0) {
    ASSERT_FALSE(listings.empty());
    auto [id, listing] = *listings.rbegin();
    auto list = std::make_shared<BpFileList>();
    int n = 0;
    for (const auto& cid : cids) {
      auto file = std::make_shared<BpFile>();
      file->mPath = listing.path;
      file->mFileName = "drive" + std::to_string(n++) + ".jpg";
      file->mType = 1;
      file->mCid = cid;
      list->mFileList.push_back(file);
    }
    // With a code other than 0 the listener gets a null list even if the caller named content ids.
    listing.listener->getUserFileListRet(code == 0 ? list : nullptr, code, {}, id);
  }
};

// Builds on the album grid fixture with its own stores, a signed-in user "u1" and a real queue
// over fake tasks. The library and the screen are left to openBackup(), since tests differ in what
// they need there.
class CloudAlbumTest : public AlbumGridTest {
 protected:
  void SetUp() override {
    AlbumGridTest::SetUp();
    defaults = std::make_unique<rt::UserDefaults>(home.path() / "defaults.json");
    credentials = std::make_unique<rt::CredentialStore>(home.path() / "credentials");
    // BPSystem gets plain pointers; this fixture keeps the ownership. The stores are in place
    // before signIn() sets the account.
    BPSystem::useStores(defaults.get(), credentials.get());
    signIn("u1");
    queue = std::make_shared<UploadManager>(tasks.engines());
  }
  // The order matters: the screen goes while `drive`, the queue and the stores still exist,
  // because it calls into them as it leaves.
  void TearDown() override {
    if (album) album->hideTipView();
    // Off the stack now: the screen cancels its listing through `drive` as it goes.
    if (nav) nav->popToRootViewController(false);
    harness.settle();
    album.reset();
    AlbumGridTest::TearDown();
    queue.reset();
    BPSystem::logout();
    // Withdraws the plain pointers before the members that own the stores are destroyed.
    BPSystem::useStores(nullptr, nullptr);
  }

  // Sets an account with nothing but an id. Calling it again in the middle of a test switches
  // accounts.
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
  // `prepare` runs before the screen exists, so the records and content ids it makes are there
  // when the drive's answer is compared.
  void openBackupWith(LocalAlbumManager::Options options,
                      std::function<void(const FileItemList&)> prepare = {}) {
    manager = makeManager(std::move(options));
    LocalAlbumManager::useInstance(manager);
    if (prepare) {
      auto observer = std::make_shared<RecordingAlbumObserver>();
      prepare(listAll(*manager, observer));
    }
    // `net` is read through `this` at each call, so a test can change the network between two taps
    // on one screen.
    album = std::make_shared<CloudAlbumController>(drive.engines([this] { return net; }, queue));
    nav->pushViewController(album, false);
    ASSERT_TRUE(harness.runUntil([&] { return !album->filtItemList().empty(); }));
    harness.settle();
  }

  // Four tiles make a row: index 5 is tile 1 of row 1. Gives null when the table has no such cell
  // for that row.
  UIImageViewAdditions* tile(int index) const {
    auto* cell = dynamic_cast<LocalBackupCell*>(album->tableView()->cellForRow({0, index / 4}));
    return cell ? cell->tile(index % 4) : nullptr;
  }
  // A reference to the screen's own item, so writing mStatus changes what the screen works with.
  // An index past the end throws.
  FileItem& photo(size_t i) { return *album->filtItemList().at(i)->mFileItem; }
  std::vector<int32_t> statuses() {
    std::vector<int32_t> out;
    for (const auto& e : album->filtItemList()) out.push_back(e->mFileItem->mStatus);
    return out;
  }
  // Exports through the manager and returns once the run has ended. `record` says whether a backup
  // record is kept, which is what separates a backed-up photo from one that merely has the same
  // bytes on the drive. The observer is added for this run and removed again.
  void export_(const FileItemList& photos, bool record) {
    auto observer = std::make_shared<RecordingAlbumObserver>();
    manager->addObserver(observer);
    observer->progress.clear();
    manager->getFileImageWithArray(photos, record);
    ASSERT_TRUE(harness.runUntil([&] { return observer->exportEnded(); }, 60));
    manager->removeObserver(observer);
  }
  void tapBackup() { ASSERT_TRUE(harness.tap(*album->backupButton())); }
  // Does nothing if no tip is up. The 0.3 s lets the tip arrive before its button is tapped.
  void closeTipIfShown() {
    if (album->tipView() && album->tipView()->superview()) {
      harness.advance(0.3);
      ASSERT_TRUE(harness.tap(*album->tipHideButton()));
    }
  }
  // Waits for both sides: the screen has taken its cover away and the manager has no export left.
  bool waitForExportEnd() {
    return harness.runUntil([&] { return !album->coverView() && manager->pendingExports() == 0; },
                            60);
  }

  std::unique_ptr<rt::UserDefaults> defaults;
  std::unique_ptr<rt::CredentialStore> credentials;
  FakeUploadTasks tasks;
  std::shared_ptr<UploadManager> queue;
  // Declared before `album`, so the folder its engines point to is destroyed after the screen.
  FakeDriveFolder drive;
  int32_t net = NetStatusWiFi;
  std::shared_ptr<CloudAlbumController> album;
};

TEST_F(CloudAlbumTest, BackedUpMeansARecordOfThisPhoneAndTheContentIdOnTheDrive) {
  std::string recordedOnDrive, recordedOnly, bytesOnly;
  openBackup(4, [&](const FileItemList& photos) {
    // Sets up the four cases: photo 0 will have a record and be on the drive, photo 1 has a record
    // alone, photo 2 will be on the drive without a record, and photo 3 has neither.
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
  // Names photo 0, photo 2 and an id that belongs to no photo here. Photo 1 is left out although
  // it has a record.
  drive.answer({recordedOnDrive, bytesOnly, "0000000000000000000000000000000000000000"});
  EXPECT_EQ(album->hintView(), nullptr);
  std::vector<int32_t> expected(4, PhotoStatusNormal);
  // The expected list is built by content id, not by position, so it holds whatever order the
  // screen shows.
  for (size_t i = 0; i < 4; ++i) {
    if (photo(i).mCID == recordedOnDrive) expected[i] = PhotoStatusBackedUp;
  }
  EXPECT_EQ(statuses(), expected);
  // Guards the loop above: had no photo matched, the expected list would be all normal and the
  // comparison would prove nothing.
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
  drive.answer(cids);
  // Compares the whole list, so it fixes both the number of lookups, two for a hundred thousand
  // files, and their order, first seen first.
  EXPECT_EQ(drive.lookups, (std::vector<std::string>{cid, cids.back()}));
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusBackedUp, PhotoStatusNormal}));
}

TEST_F(CloudAlbumTest, AFailedListingMarksNothingAndTheOverlayGoes) {
  std::string cid;
  openBackup(2, [&](const FileItemList& photos) {
    export_(photos, true);
    cid = photos[0]->mCID;
  });
  // Photo 0 has a record and its id is named, so it would be marked if the code were 0.
  drive.answer({cid}, 500);
  EXPECT_EQ(album->hintView(), nullptr);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(album->pendingListing(), -1);
}

TEST_F(CloudAlbumTest, SelectingRetitlesTheButtonAndANewListEmptiesTheSelection) {
  openBackup(5);
  drive.answer({});
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
  // Taps apart, as a person's are (two quick ones at one place make a double tap).
  auto tapTile = [&](int i) {
    harness.settle();  // the grid is laid out again after the drive's answer
    ASSERT_TRUE(harness.tap(*tile(i)));
    harness.advance(0.5);
  };
  for (int i = 0; i < 3; ++i) tapTile(i);
  // A selection narrows the backup and shows its size on the button. With nothing selected the
  // button stands for the whole album, so undoing the three taps brings the first title back.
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
  // Lists the album again with the screen as receiver. One photo is still selected, so the wait
  // below ends only if the new list clears the selection.
  manager->getDataWithObserver(
      std::static_pointer_cast<LocalAlbumDelegate>(std::shared_ptr<CloudAlbumController>(album)));
  ASSERT_TRUE(harness.runUntil([&] { return album->selectionSize() == 0; }));
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
}

TEST_F(CloudAlbumTest, BackupAllTakesNormalAndFailedPhotosAndQueuesThemWithTheirPhoto) {
  openBackup(5);
  drive.answer({});
  // One photo in each status. A full backup takes the first two; the others are waiting, on their
  // way or done, so taking them would send them twice.
  const int32_t before[] = {PhotoStatusNormal, PhotoStatusFailed, PhotoStatusQueued,
                            PhotoStatusUploading, PhotoStatusBackedUp};
  for (size_t i = 0; i < 5; ++i) photo(i).mStatus = before[i];
  tapBackup();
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
    // The queue's entry points back at the very item the screen shows, which is how progress
    // reaches the tile.
    EXPECT_EQ(list[i]->observer.lock().get(), &photo(i));
    EXPECT_EQ(list[i]->mCloudPath, "/手机相册/" + photo(i).mFileName);
    EXPECT_EQ(list[i]->mLocalPath, photo(i).mLocalPath);
    // The fallback "-" can never equal a content id, so a file that could not be read fails here
    // and does not pass as two empty strings.
    EXPECT_EQ(list[i]->mCid, tw_common::getCidWithFilePath(photo(i).mLocalPath).value_or("-"));
    EXPECT_EQ(list[i]->mFileSize, fs::file_size(photo(i).mLocalPath));
    EXPECT_EQ(list[i]->mUserID, "u1");
  }
  EXPECT_EQ(album->backupButton()->currentTitle(), "备份中");
  // The queue's first tick tells the photos they upload.
  tasks.progress(list[0]->mTaskID, 50);
  // The fake's progress reaches the photos at the queue's next tick, so time moves just past one
  // interval.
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
  // Photo 3 was set to uploading by hand and has no task in the queue to end it. The test ends it
  // by hand too and posts the notification that makes the screen look again.
  photo(3).mStatus = PhotoStatusBackedUp;
  rt::NotificationCenter::defaultCenter().post(FileItem::kUploadStatusChangedNotification);
  EXPECT_FALSE(album->isBackuping());
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
}

TEST_F(CloudAlbumTest, ABackupThatDoesNotGoAheadLeavesEveryPhotoAsItWas) {
  openBackup(3);
  drive.answer({});
  defaults->setObject(CloudAlbumController::tipKey("u1"), true);
  // One photo starts as failed, so that putting back the old status can be told from resetting to
  // normal.
  photo(1).mStatus = PhotoStatusFailed;
  net = NetStatusWWAN;
  tapBackup();
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), "当前为非WiFi网络，是否继续备份？");
  EXPECT_EQ(harness.alert()->buttonTitles(), (std::vector<std::string>{"是", "否"}));
  harness.png(support::screenshotPath("drive-backup-mobile-question"));
  ASSERT_TRUE(harness.answerAlert(1));
  harness.settle();
  // 0 is normal and 1 is the failed status set above: declining touched neither.
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 1, 0})) << "否 marks nothing queued";
  EXPECT_EQ(album->coverView(), nullptr);

  net = NetStatusNone;
  tapBackup();
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), "当前没有可用网络，无法备份");
  ASSERT_TRUE(harness.answerAlert(0));
  EXPECT_EQ(statuses(), (std::vector<int32_t>{0, 1, 0}));

  net = NetStatusWWAN;
  // With photo 2 selected, photos 0 and 1 must stay out, though a full backup would have taken
  // both. The queue of one below checks that.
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
  // Refuses the write, so an export ends without a usable file while the rest of the manager runs
  // as usual.
  failing.writeFile = [](int, std::span<const uint8_t>) { return false; };
  openBackupWith(std::move(failing));
  drive.answer({});
  photo(0).mStatus = PhotoStatusFailed;
  tapBackup();
  ASSERT_TRUE(waitForExportEnd());
  harness.settle();
  EXPECT_TRUE(queue->getUPloadList().empty());
  // Photo 0 goes back to failed, not to normal: the status from before the tap is restored, and
  // the button offers a full backup again.
  EXPECT_EQ(statuses(), (std::vector<int32_t>{PhotoStatusFailed, PhotoStatusNormal}));
  EXPECT_EQ(album->backupButton()->currentTitle(), "全部备份");
}

TEST_F(CloudAlbumTest, TheTipComesBeforeEachBackupUntilTickedForThatAccount) {
  openBackup(1);
  drive.answer({});
  net = NetStatusNone;  // nothing is exported: the tip alone is looked at
  tapBackup();
  ASSERT_NE(album->tipView(), nullptr);
  harness.advance(0.3);
  EXPECT_EQ(album->tipView()->frame(), (ui::Rect{0, 0, 320, 480}));
  // Without a network each backup tap ends in an alert, which has to be closed before the next
  // step.
  ASSERT_TRUE(harness.answerAlert(0));
  ASSERT_TRUE(harness.tap(*album->tipChooseButton()));
  EXPECT_EQ(defaults->objectForKey(CloudAlbumController::tipKey("u1")), nlohmann::json(true));
  ASSERT_TRUE(harness.tap(*album->tipHideButton()));
  // Hiding takes the tip off the window but tipView() stays set, so the checks here look at its
  // superview.
  EXPECT_EQ(album->tipView()->superview(), nullptr);
  tapBackup();
  EXPECT_EQ(album->tipView()->superview(), nullptr) << "switched off for u1";
  ASSERT_TRUE(harness.answerAlert(0));
  // The tick is stored under a key made from the user id, so u2 starts without one.
  signIn("u2");
  tapBackup();
  EXPECT_NE(album->tipView()->superview(), nullptr) << "another account still sees it";
  ASSERT_TRUE(harness.answerAlert(0));
}

TEST_F(CloudAlbumTest, LeavingCancelsTheDriveCheckAndNothingReachesAGoneScreen) {
  auto& centre = rt::NotificationCenter::defaultCenter();
  // The notification centre is shared by the whole process, so the counts are compared with those
  // from before the screen and not with zero.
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
  // Once the test drops its own pointer, anything still owning the screen would stop it from
  // expiring, the kept listener included.
  std::weak_ptr<CloudAlbumController> gone = album;
  album.reset();
  harness.advance(1);
  EXPECT_TRUE(gone.expired()) << "neither the listing nor an observer keeps the screen";
  EXPECT_EQ(centre.observerCount(UIImageViewAdditions::kTapedNotification), taps);
  EXPECT_EQ(centre.observerCount(FileItem::kUploadStatusChangedNotification), statusChanges);
  EXPECT_EQ(centre.observerCount(TwFileManager::kCleanCacheFinishedNotification), clears);
  drive.answer({});  // a late answer reaches nobody
}

}  // namespace
}  // namespace tw::testing
