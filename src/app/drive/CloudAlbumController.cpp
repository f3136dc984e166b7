/*
 * Drives the screen that backs up local photos to the user's drive. Photos arrive in
 * arrayOfAllFile, which starts a check: the drive folder is listed, its content ids are looked up
 * in the local records, and onRecordsFound marks the matching photos as backed up. A backup tap
 * gathers the photos into chosen_, has them exported to files, and onWriteFileFinish then queues
 * the uploads. check_ guards this order, as nothing is sent before a check has ended in kDone, and
 * checkRound_ and nTaskID let late answers be told from current ones.
 */
#include "app/drive/CloudAlbumController.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "app/album/GridStatusLabel.h"
#include "app/album/LocalAlbumManager.h"
#include "app/album/UIImageViewAdditions.h"
#include "app/drive/UploadManager.h"
#include "app/drive/WeakRelay.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/CountedTitle.h"
#include "app/shell/TitleLayerButton.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/TwFileManager.h"
#include "app/shell/WTUIManager.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/storage/BpStorageLayout.h"
#include "common/TWFileUtility.h"
#include "platform/PhotoLibrary.h"
#include "rt/Log.h"
#include "rt/UserDefaults.h"
#include "ui/Animation.h"
#include "ui/Image.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"

namespace tw {

using namespace ui;

// The drive listing holds its listener until it ends; this one reaches the screen only while
// the screen exists.
class CloudAlbumController::ListingForwarder : public FileListener,
                                               WeakRelay<CloudAlbumController> {
 public:
  using WeakRelay::WeakRelay;
  // The context argument is not needed. The task id is passed on because the screen uses it to
  // tell the answer it waits for from one it has given up.
  void getUserFileListRet(std::shared_ptr<BpFileList> list, int32_t retCode, const std::any&,
                          uint32_t taskId) override {
    relay(&CloudAlbumController::getUserFileListRet, std::move(list), retCode, taskId);
  }
};

namespace {

std::shared_ptr<Label> whiteLabel(Rect frame, const std::string& text, TextAlignment alignment) {
  auto label = Label::create(frame, text);
  label->setTextColor(Color::white());
  label->setFont(Font::system(14));
  label->setTextAlignment(alignment);
  label->setBackgroundColor(Color::clear());
  return label;
}

// Gives null both when the key is absent and when the value has another type, since the pointer
// form of any_cast does not throw. T must be the exact type that was posted: a value stored as int
// is not found as a long.
template <class T>
const T* infoValue(const rt::Notification& n, const char* key) {
  auto it = n.userInfo.find(key);
  return it == n.userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
}

}  // namespace

// The key holds the user id, so each account on the device keeps its own choice: user "42" gets
// "k_42_backup_tip_should_hide".
std::string CloudAlbumController::tipKey(const std::string& userId) {
  return "k_" + userId + "_backup_tip_should_hide";
}

// The engines used outside tests of the injected kind: the constructor that takes Engines accepts
// any other set. The queue is filled in only when there is an AppDelegate, and without one the
// network counts as absent, so backupBtnTap stops before anything is exported.
CloudAlbumController::Engines CloudAlbumController::processEngines() {
  Engines e;
  e.netStatus = [] {
    auto* app = AppDelegate::shared();
    return app ? app->getCurNetStatus() : int32_t(NetStatusNone);
  };
  if (auto* app = AppDelegate::shared()) e.queue = app->getGlobalUploadManager();
  e.listFolder = [](const std::string& userId, const std::string& path,
                    std::shared_ptr<FileListener> listener) {
    return BpFeedBox::instance().getUserFileListWithOffset(userId, path, 0, {},
                                                           std::move(listener));
  };
  e.cancelListing = [](uint32_t taskId) { BpFeedBox::instance().cancel(taskId); };
  e.findRecords = [](std::vector<std::string> cids, std::function<void(RecordedPhotos)> done) {
    LocalAlbumManager::instance()->findRecordedPhotos(std::move(cids), std::move(done));
  };
  return e;
}

CloudAlbumController::CloudAlbumController() : CloudAlbumController(processEngines()) {}

CloudAlbumController::CloudAlbumController(Engines engines)
    : ResourceShowBaseController(AlbumGridModeBackup), engines_(std::move(engines)) {
  mTmpArray.reserve(5);
  // Subscribed from construction on, so a status change can arrive before the title layer has been
  // built. That is why retitle accepts a missing button.
  statusObserver_ = rt::NotificationCenter::defaultCenter().addObserver(
      FileItem::kUploadStatusChangedNotification,
      [this](const rt::Notification&) { onFileUploadStatusChanged(); });
}

// The tip hangs in the window, not in this screen's view, and its buttons capture this screen. It
// has to leave the window here, or a later tap would reach a destroyed object.
CloudAlbumController::~CloudAlbumController() {
  cancelListing();
  if (mTipView) mTipView->removeFromSuperview();
}

// Needs engines with a queue: the pointer is dereferenced untested.
UploadManager& CloudAlbumController::queue() { return *engines_.queue; }

// Tells whether a photo is already waiting, being sent or stored, and so must not be picked again.
// A photo with any other status, such as PhotoStatusNormal, may be chosen.
bool CloudAlbumController::isTaken(int32_t status) {
  return status == PhotoStatusQueued || status == PhotoStatusUploading ||
         status == PhotoStatusBackedUp;
}

// ----- layout

void CloudAlbumController::loadView() {
  ResourceShowBaseController::loadView();
  // The content starts below the 44-point title bar and fills the rest: 44 + 368 = 412.
  view().setFrame({0, 0, 320, 412});
  contentLayerView->setFrame({0, 44, 320, 368});
  if (contentLayerViewBkg) contentLayerViewBkg->setFrame(contentLayerView->bounds());
}

void CloudAlbumController::viewDidLoad() {
  ResourceShowBaseController::viewDidLoad();
  if (mTableView) mTableView->setFrame(contentLayerView->bounds());
  // The label must be there before requestPhotos runs, because arrayOfAllFile either rewrites it
  // or takes it away.
  configProgressView();
  // -1 stands for no listing under way. Task ids are unsigned, so none of them can equal it.
  nTaskID = -1;
  leaving_ = false;
  backupAll_ = true;
  // Made again if the view is: one subscription each, whatever happens.
  tapObserver_ = rt::NotificationCenter::defaultCenter().addObserver(
      UIImageViewAdditions::kTapedNotification,
      [this](const rt::Notification& n) { onImageCellTap(n); });
  cacheObserver_ = rt::NotificationCenter::defaultCenter().addObserver(
      TwFileManager::kCleanCacheFinishedNotification, [](const rt::Notification&) {});
  auto manager = LocalAlbumManager::instance();
  if (manager->library() && manager->library()->available()) requestPhotos();
}

void CloudAlbumController::configTitleLayer() {
  setTitleLayerTitle(kTitle);
  setTitle(kTitle);
  const double buttonY = titleLayerButtonY(*this);
  addTitleLayerBackButton(*this, buttonY, [this] { gotoHomeView(); });

  // Pictures of its own and 76 points wide: not one of the 61-point title bar buttons.
  mBackupBtn = Button::create({238, buttonY, 76, 31});
  mBackupBtn->setBackgroundImage(Image::named("backup_normal.png"), kStateNormal);
  mBackupBtn->setBackgroundImage(Image::named("backup_press.png"), kStateHighlighted);
  mBackupBtn->setTitleFont(Font::system(14));
  mBackupBtn->setTitle(kBackupAll, kStateNormal);
  mBackupBtn->addAction(ControlEvent::kTouchUpInside, [this] { backupBtnTap(); });
  titleLayerView->addSubview(mBackupBtn);
}

void CloudAlbumController::configProgressView() {
  auto manager = LocalAlbumManager::instance();
  bool available = manager->library() && manager->library()->available();
  const Rect content = contentLayerView->bounds();
  // The text sits a little above the middle: with the 320 x 368 content of loadView the point is
  // (160, 184 - 48) = (160, 136).
  mProgressLabel =
      GridStatusLabel::addTo(*contentLayerView, {content.width / 2, content.height / 2 - 48},
                             available ? kReading : kNoLibrary);
}

// Covers the content layer only. The backup and back buttons lie in the title layer and can still
// be tapped, so backupBtnTap tests check_ itself and gotoHomeView ends the check.
void CloudAlbumController::showHintView() {
  if (!mHintView) {
    mHintView = std::make_shared<View>(contentLayerView->bounds());
    mHintView->setBackgroundColor(Color::white(1, 0.5));
    auto box = std::make_shared<View>(Rect{60, 150, 200, 100});
    box->setBackgroundColor(Color::black());
    box->setCornerRadius(8);
    auto spinner = ActivityIndicatorView::create(ActivityIndicatorView::Style::kWhiteLarge);
    spinner->setCenter({100, 50 - 15});
    spinner->startAnimating();
    box->addSubview(spinner);
    auto label = whiteLabel({0, 60, 200, 25}, kCheckingDrive, TextAlignment::kCenter);
    label->setFont(Font::system(12));
    box->addSubview(label);
    mHintView->addSubview(box);
  }
  contentLayerView->addSubview(mHintView);
}

void CloudAlbumController::hideHintView() {
  if (!mHintView) return;
  mHintView->removeFromSuperview();
  mHintView.reset();
}

// ----- the library and the drive

void CloudAlbumController::arrayOfAllFile(FileItemList files) {
  // Only an empty answer on a still empty screen shows the "no photos" text. An empty list that
  // follows a filled one goes on below and replaces it.
  if (mFiltItemList.empty() && files.empty()) {
    if (mProgressLabel) mProgressLabel->setText(GridStatusLabel::kNoPhotos);
    return;
  }
  if (mProgressLabel) {
    mProgressLabel->removeFromSuperview();
    mProgressLabel.reset();
  }
  // The drive is asked again: a mark from before may no longer hold.
  for (const auto& photo : files) {
    if (photo && photo->mStatus == PhotoStatusBackedUp) photo->mStatus = PhotoStatusNormal;
  }
  ResourceShowBaseController::arrayOfAllFile(std::move(files));
  // The entries are new: a selection of the old ones means nothing now.
  mTmpArray.clear();
  backupAll_ = true;
  retitle();
  listDriveFolder();
}

// Starts a check unless one is running. A photo list that arrives meanwhile needs no second
// listing, because onRecordsFound looks at mFiltItemList only when the answer is in. Without a
// signed-in user nothing starts and check_ keeps its value.
void CloudAlbumController::listDriveFolder() {
  if (check_ == Check::kRunning) return;
  std::string userId = BPSystem::getUserId().value_or("");
  if (userId.empty()) return;
  check_ = Check::kRunning;
  // The new number goes along with the record lookup and is compared when that answers.
  ++checkRound_;
  listing_ = std::make_shared<ListingForwarder>(weak_from_this());
  nTaskID = engines_.listFolder(userId, TwFileManager::getCloudAlbumRemotePath(), listing_);
  showHintView();
}

// Gives up both halves of a check. The listing is cancelled by its task id; the lookup has no id
// to cancel, so its round is made stale instead: a lookup started in round 4 finds checkRound_ at
// 5 and is ignored. A finished or failed check keeps its state.
void CloudAlbumController::cancelListing() {
  if (nTaskID > 0 && engines_.cancelListing) engines_.cancelListing(static_cast<uint32_t>(nTaskID));
  nTaskID = -1;
  listing_.reset();
  if (check_ == Check::kRunning) {
    check_ = Check::kNone;
    ++checkRound_;  // a lookup still under way answers nobody
  }
}

void CloudAlbumController::getUserFileListRet(std::shared_ptr<BpFileList> list, int32_t retCode,
                                              uint32_t taskId) {
  // The id is widened before comparing: the largest one becomes 4294967295 and not -1, so it
  // cannot pass for the answer to an idle screen.
  if (static_cast<int64_t>(taskId) != nTaskID) return;  // an answer to a listing given up
  nTaskID = -1;
  listing_.reset();
  // A drive never backed up to has no photo folder yet: that is an empty folder, no failure.
  if (retCode != 404 && (retCode != 0 || !list)) {
    rt::logf("album backup: the drive folder could not be listed (%d)", retCode);
    // Any state but kDone makes the next backup tap list the folder again, so the user can retry
    // after this failure.
    check_ = Check::kFailed;
    hideHintView();
    AlertView::create("", kCheckFailed, {}, "确定")->show();
    return;
  }
  // Names and ids describe the latest successful listing, so both are emptied before they are
  // filled. For files a.jpg and b.jpg with the same id X, and c.jpg with no id, three names are
  // kept but only X is looked up.
  driveNames_.clear();
  driveCids_.clear();
  std::vector<std::string> cids;
  static const std::vector<std::shared_ptr<BpFile>> kNoFiles;
  const auto& files = list && retCode == 0 ? list->mFileList : kNoFiles;
  for (const auto& file : files) {
    if (!file) continue;
    driveNames_.emplace(file->mFileName, file->mCid);
    // The folder may hold many thousands of files, and the service may name one content id
    // many times: each id is looked up once.
    if (!file->mCid.empty() && driveCids_.insert(file->mCid).second) cids.push_back(file->mCid);
  }
  if (cids.empty()) {
    // With nothing to look up the check must still be finished, or it would stay at kRunning and
    // block every backup tap. This is also the way for a missing folder.
    onRecordsFound(checkRound_, {});
    return;
  }
  // The lookup may outlast the screen, so it holds a weak pointer and does nothing once the screen
  // is gone.
  std::weak_ptr<ViewController> weak = weak_from_this();
  engines_.findRecords(std::move(cids), [weak, round = checkRound_](RecordedPhotos found) {
    if (auto screen = std::static_pointer_cast<CloudAlbumController>(weak.lock()))
      screen->onRecordsFound(round, found);
  });
}

// Ends the check. An answer counts only while its own round is still running, which shuts out
// those from before a cancel.
void CloudAlbumController::onRecordsFound(uint64_t round, const RecordedPhotos& found) {
  if (round != checkRound_ || check_ != Check::kRunning) return;
  check_ = Check::kDone;
  hideHintView();
  // Indexing the photos by address once saves a pass over the whole list for each recorded
  // address. The raw pointers are good only within this call, while mFiltItemList keeps the
  // photos.
  std::unordered_map<std::string, FileItem*> byUrl;
  for (const auto& entry : mFiltItemList) {
    if (entry->mFileItem) byUrl.emplace(entry->mFileItem->mUrl, entry->mFileItem.get());
  }
  for (const auto& [cid, urls] : found) {
    for (const auto& url : urls) {
      if (auto it = byUrl.find(url); it != byUrl.end()) it->second->mStatus = PhotoStatusBackedUp;
    }
  }
  if (mTableView) mTableView->reloadData();
}

// Picks the name under which a photo is stored in the drive folder. A name is usable if the folder
// lacks it or holds it with the same content id. With IMG1.jpg stored as content X, a photo with
// content X keeps that name, while one with content Y gets a random name.
std::optional<std::string> CloudAlbumController::driveNameFor(const FileItem& photo) {
  auto usable = [&](const std::string& name) {
    auto it = driveNames_.find(name);
    return it == driveNames_.end() || it->second == photo.mCID;
  };
  if (usable(photo.mFileName)) return photo.mFileName;
  // Another photo's name in the drive folder (another install, or this one before its cache
  // was cleared): one of the same kind that the folder does not hold.
  const std::string folder = LocalAlbumManager::instance()->albumFolder();
  // The search ends after 100 occupied names, or at once if no name can be made. The caller then
  // leaves the photo out and gives back its status.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = TWFileUtility::createRandomFileName(folder, "jpg");
    if (!path) break;
    std::string name = std::filesystem::path(*path).filename().string();
    if (usable(name)) return name;
  }
  return std::nullopt;
}

// ----- selection and titles

void CloudAlbumController::retitle() {
  if (!mBackupBtn) return;
  if (mIsBackuping) {
    mBackupBtn->setTitle(kBackingUp, kStateNormal);
  } else if (!mTmpArray.empty()) {
    backupAll_ = false;
    mBackupBtn->setTitle(countedTitle("备份", mTmpArray.size()), kStateNormal);
  } else {
    backupAll_ = true;
    mBackupBtn->setTitle(kBackupAll, kStateNormal);
  }
}

void CloudAlbumController::onImageCellTap(const rt::Notification& n) {
  const auto* model = infoValue<int>(n, UIImageViewAdditions::kModelKey);
  // The notification is shared by the grids of all modes, so taps from another mode are dropped
  // here.
  if (!model || *model != mMode) return;
  const auto* entry =
      infoValue<std::shared_ptr<EdeitFileItem>>(n, UIImageViewAdditions::kFileInfoKey);
  const auto* selected = infoValue<int>(n, UIImageViewAdditions::kSelectedKey);
  if (!entry || !*entry || !selected) return;
  // Removing before adding keeps an entry in the list at most once, even if the same selection is
  // reported twice. A deselected entry is simply removed.
  std::erase(mTmpArray, *entry);
  if (*selected == 1) mTmpArray.push_back(*entry);
  if (mTmpArray.empty()) {
    backupAll_ = true;
    if (!mIsBackuping) mBackupBtn->setTitle(kBackupAll, kStateNormal);
  } else {
    backupAll_ = false;
    if (!mIsBackuping) mBackupBtn->setTitle(countedTitle("备份", mTmpArray.size()), kStateNormal);
  }
}

// Worked out anew from the photos' statuses and not counted up and down, so a repeated
// notification cannot put it out of step.
void CloudAlbumController::onFileUploadStatusChanged() {
  mIsBackuping = std::any_of(mFiltItemList.begin(), mFiltItemList.end(), [](const auto& entry) {
    return entry->mFileItem && entry->mFileItem->mStatus == PhotoStatusUploading;
  });
  retitle();
}

// ----- the backup

void CloudAlbumController::backupBtnTap() {
  // What the drive holds decides what is sent and under which names: while the check runs the
  // tap waits for it (the overlay asks to), and without a check that succeeded one is made.
  if (check_ == Check::kRunning) return;
  if (check_ != Check::kDone) {
    listDriveFolder();
    return;
  }
  // chosen_ holds the batch from this tap until launchUploadArray. Entries without a photo are
  // kept out here, which lets the later steps use mFileItem without testing it.
  chosen_.clear();
  if (backupAll_) {
    for (const auto& entry : mFiltItemList) {
      if (entry->mFileItem && !isTaken(entry->mFileItem->mStatus)) chosen_.push_back(entry);
    }
  } else {
    for (const auto& entry : mTmpArray) {
      if (entry->mFileItem && !isTaken(entry->mFileItem->mStatus)) chosen_.push_back(entry);
    }
  }
  if (mTableView) mTableView->reloadData();
  if (chosen_.empty()) return;
  auto& defaults = BPSystem::userDefaults();
  if (!defaults.boolForKey(tipKey(BPSystem::getUserId().value_or("")))) showTipView();
  switch (engines_.netStatus()) {
    case NetStatusWWAN: {
      auto alert =
          AlertView::create("", kMobileQuestion, weakAs<AlertViewDelegate>(this), "是", {"否"});
      alert->setTag(kAlertMobileNetwork);
      alert->show();
      break;
    }
    case NetStatusWiFi:
      startExport();
      break;
    case NetStatusNone:
      AlertView::create("", kNoNetwork, {}, "确定")->show();
      // No export will follow, so the batch is dropped. No photo has been marked yet, and none
      // needs its status back.
      chosen_.clear();
      break;
    default:
      chosen_.clear();
      break;
  }
}

void CloudAlbumController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (alert.tag() != kAlertMobileNetwork) return;
  if (index == 0) {
    startExport();
  } else {
    chosen_.clear();  // nothing was marked: every photo stays as it was
  }
}

// Marks the batch as queued and has it written to files; the uploads follow in onWriteFileFinish.
// The earlier statuses are saved first, so that launchUploadArray can give them back to photos
// that are not sent. As taken photos were just removed, a restored photo can be chosen again.
void CloudAlbumController::startExport() {
  // Another backup may have taken some of them while the question was up.
  std::erase_if(chosen_, [](const auto& entry) { return isTaken(entry->mFileItem->mStatus); });
  if (chosen_.empty()) return;
  FileItemList photos;
  earlierStatus_.clear();
  for (const auto& entry : chosen_) {
    earlierStatus_[entry->mFileItem.get()] = entry->mFileItem->mStatus;
    entry->mFileItem->mStatus = PhotoStatusQueued;
    photos.push_back(entry->mFileItem);
  }
  if (mTableView) mTableView->reloadData();
  // The cover goes up before the export begins, so that hideCoverView finds it however soon the
  // export ends.
  showCoverView();
  LocalAlbumManager::instance()->getFileImageWithArray(photos, true);
}

void CloudAlbumController::onWriteFileFinish() {
  hideCoverView();
  launchUploadArray();
}

// Sorts the exported batch: photos without a file, repeated pictures and photos without a free
// name get their old status back, content already in the drive is marked backed up, and the rest
// become upload records. The batch and the selection are then emptied.
void CloudAlbumController::launchUploadArray() {
  std::vector<std::shared_ptr<UploadInfo>> records;
  const std::string userId = BPSystem::getUserId().value_or("");
  std::unordered_set<std::string> sending;
  for (const auto& entry : chosen_) {
    const auto& photo = entry->mFileItem;
    auto restore = [&] {
      auto earlier = earlierStatus_.find(photo.get());
      photo->mStatus = earlier != earlierStatus_.end() ? earlier->second : PhotoStatusNormal;
    };
    std::error_code ec;
    // Each file is checked by itself, since the end of the export does not tell which photos were
    // written. With the error code a failing file query gives false and does not throw.
    bool written = !photo->mFileName.empty() && !photo->mLocalPath.empty() &&
                   std::filesystem::is_regular_file(photo->mLocalPath, ec);
    if (!written) {
      rt::logf("album backup: %s was not exported, not uploaded", photo->mUrl.c_str());
      restore();
      continue;
    }
    if (driveCids_.count(photo->mCID)) {
      // The drive folder holds this content (sent before the records were cleared, or from
      // another install): the export recorded it, and nothing is sent again.
      photo->mStatus = PhotoStatusBackedUp;
      continue;
    }
    if (!sending.insert(photo->mCID).second) {
      restore();  // the same picture listed twice: sent once
      continue;
    }
    auto name = driveNameFor(*photo);
    if (!name) {
      rt::logf("album backup: no free name in the drive folder for %s", photo->mUrl.c_str());
      restore();
      continue;
    }
    // Reserves the name for the rest of the batch. If two photos are both called a.jpg but differ
    // in content, the second finds the name held by another id and gets a new one.
    driveNames_[*name] = photo->mCID;
    auto info = std::make_shared<UploadInfo>();
    info->mCloudPath = BpStorageLayout::getImageCloudPath() + *name;
    info->mLocalPath = photo->mLocalPath;
    info->mUserID = userId;
    info->mCid = photo->mCID;
    info->mFileSize = photo->mFileSize;
    // The photo itself hears how its upload goes.
    info->observer = photo;
    records.push_back(std::move(info));
  }
  chosen_.clear();
  earlierStatus_.clear();
  for (const auto& entry : mTmpArray) entry->mFileStatus = 0;
  mTmpArray.clear();
  if (!records.empty()) {
    mIsBackuping = true;
    queue().uploadFileWithInfo(records);
  }
  retitle();
  if (mTableView) mTableView->reloadData();
}

// ----- the tip

void CloudAlbumController::showTipView() {
  Window* window = Window::keyWindow();
  if (!window) return;
  if (!mTipView) {
    mTipView = std::make_shared<View>(Rect{0, 0, 320, 480});
    auto shade = std::make_shared<View>(Rect{0, 230, 320, 250});
    shade->setBackgroundColor(Color::black());
    shade->setAlpha(0.6);
    mTipView->addSubview(shade);
    auto bar = std::make_shared<View>(Rect{0, 0, 320, 20});
    bar->setBackgroundColor(Color::black());
    bar->addSubview(whiteLabel({0, 0, 160, 20}, "传输中请勿退出", TextAlignment::kLeft));
    bar->addSubview(whiteLabel({160, 0, 160, 20}, "正在备份", TextAlignment::kRight));
    mTipView->addSubview(bar);
    auto panel = ImageView::create({0, 20, 320, 222}, Image::named("backup_tip.png"));
    panel->setUserInteractionEnabled(true);
    mChooseBtn = Button::create({25, 175, 22, 22});
    mChooseBtn->setBackgroundImage(Image::named("backup_choose_bg.png"), kStateNormal);
    mChooseBtn->setBackgroundImage(Image::named("backup_choose_bg.png"), kStateHighlighted);
    mChooseBtn->addAction(ControlEvent::kTouchUpInside, [this] { onChooseBtnTap(); });
    panel->addSubview(mChooseBtn);
    panel->addSubview(whiteLabel({55, 175, 100, 22}, "不再提示", TextAlignment::kLeft));
    tipHideBtn_ = Button::create({283, 172, 37, 35.5});
    tipHideBtn_->setImage(Image::named("backup_hide.png"), kStateNormal);
    tipHideBtn_->addAction(ControlEvent::kTouchUpInside, [this] { hideTipView(); });
    panel->addSubview(tipHideBtn_);
    mTipView->addSubview(panel);
  }
  // Starts one full height above the screen, so the animation slides it down into place.
  mTipView->setFrame({0, -480, 320, 480});
  window->addSubview(mTipView);
  window->setStatusBarHidden(true);
  animate(kTipSlideSeconds, [this] { mTipView->setFrame({0, 0, 320, 480}); });
}

void CloudAlbumController::onChooseBtnTap() {
  mChooseBtn->setSelected(!mChooseBtn->isSelected());
  auto& defaults = BPSystem::userDefaults();
  // This is the value backupBtnTap reads before showing the tip. Unticking stores false, and the
  // tip comes back with the next backup.
  defaults.setObject(tipKey(BPSystem::getUserId().value_or("")), mChooseBtn->isSelected());
  defaults.synchronize();
  if (mChooseBtn->isSelected()) {
    mChooseTip = ImageView::create({0, 0, 22, 22}, Image::named("backup_choose"));
    mChooseBtn->addSubview(mChooseTip);
  } else if (mChooseTip) {
    mChooseTip->removeFromSuperview();
    mChooseTip.reset();
  }
}

void CloudAlbumController::hideTipView() {
  if (!mTipView) return;
  auto keep = mTipView;  // the close button's action is still running
  mTipView->removeFromSuperview();
  if (Window* window = Window::keyWindow()) window->setStatusBarHidden(false);
  // The navigation view goes back below the returned status bar: 20 + 460 = 480.
  if (auto* nav = WTUIManager::mainNavigationController()) nav->view().setFrame({0, 20, 320, 460});
}

// ----- leaving

void CloudAlbumController::gotoHomeView() {
  // A second tap on the back button must not pop and push the screens again.
  if (leaving_) return;
  leaving_ = true;
  cancelListing();
  hideHintView();
  // Asks for a manager that exists already, so that leaving does not create one just to sign off
  // from it.
  if (auto manager = LocalAlbumManager::existingInstance()) {
    manager->removeObserver(static_cast<LocalAlbumDelegate*>(this));
  }
  // The pop may drop the last other reference to this screen while this method and the back
  // button's action are still running; this one keeps it alive until the end.
  auto keep = shared_from_this();
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return;
  nav->popToRootViewController(false);
  if (const auto& makeHome = TrsMainPageViewController::cloudScreenMaker()) {
    nav->pushViewController(makeHome(), true);
  }
}

}  // namespace tw
