// The album backup ("备份相册"), a tab of the drive shell: the photo library in the album grid,
// the photos the drive's photo folder already holds marked as backed up, and the backup of
// the selected photos, or of every photo not yet backed up, queued or uploading: the photos
// are exported as JPEG files with their backup records under the grid's cover, then queued
// one upload each, with the photo as the upload's observer so that its tile shows progress.
//
// A photo counts as backed up only when a backup record of this phone links its asset address
// to a content id that the drive folder holds.
//
// How it differs from a plain reading of its duties, and why:
// - Photos are marked queued only when their export starts. A backup that does not go ahead
//   ("否" on a mobile network, no network) leaves every photo as it was, and a photo whose
//   export failed gets its earlier status back and is not uploaded (a queued mark that never
//   clears would keep it from being backed up again until the program restarts; an upload of
//   a photo that was never written would send nothing to one shared name).
// - A new library list empties the selection, as the grid's entries are new ones then; only
//   photos that are neither queued, uploading nor backed up are exported.
// - Every observation (the album manager, the notifications, a pending drive listing) ends
//   with the screen; a pending listing holds the screen only weakly and is cancelled when the
//   screen goes. The backup-all and leaving flags are the screen's own.
// - The drive overlay shows only while the drive check runs: the listing, then the backup
//   records of the content ids it names, looked up off the main thread in one pass.
// - A backup starts only from a check that succeeded: a tap while the check runs does
//   nothing (the overlay asks to wait), and a tap after a failed one checks again. A failed
//   check is told ("获取数据失败"). The check also tells which photos the drive folder holds
//   already: an exported photo whose content id it holds is not sent again (its record is
//   written by the export), and no upload takes a name that the folder holds for another
//   content id, or that this screen sent another content under.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/album/ResourceShowBaseController.h"
#include "cloud/file/FileListener.h"
#include "rt/NotificationCenter.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/Label.h"

namespace tw {

class UploadManager;

class CloudAlbumController : public ResourceShowBaseController, public ui::AlertViewDelegate {
 public:
  static constexpr const char* kTitle = "备份相册";
  static constexpr const char* kBackupAll = "全部备份";
  static constexpr const char* kBackingUp = "备份中";
  static constexpr const char* kReading = "系统相册初始化中...";
  static constexpr const char* kNoLibrary = "您的系统相册库中没有图片";
  static constexpr const char* kCheckingDrive = "正在获取云端同步信息，请稍候";
  static constexpr const char* kMobileQuestion = "当前为非WiFi网络，是否继续备份？";
  static constexpr const char* kNoNetwork = "当前没有可用网络，无法备份";
  static constexpr const char* kCheckFailed = "获取数据失败";
  static constexpr double kTipSlideSeconds = 0.2;
  enum AlertTag { kAlertMobileNetwork = 1 };

  // What the screen asks of the rest of the program; the defaults are the process's.
  using RecordedPhotos = std::unordered_map<std::string, std::vector<std::string>>;
  struct Engines {
    std::function<int32_t()> netStatus;    // the application delegate's
    std::shared_ptr<UploadManager> queue;  // the application delegate's
    // Lists the whole drive folder (offset 0) for the member with the cloud client's file
    // list; returns the task id.
    std::function<uint32_t(const std::string& userId, const std::string& path,
                           std::shared_ptr<FileListener> listener)>
        listFolder;
    std::function<void(uint32_t taskId)> cancelListing;
    // The photo addresses of the backup records of each content id (only ids some record
    // holds), from the photo library manager's records, answered later on the main thread.
    std::function<void(std::vector<std::string> cids, std::function<void(RecordedPhotos)> done)>
        findRecords;
  };
  static Engines processEngines();

  // "k_<user id>_backup_tip_should_hide": yes hides the backup tip; absent counts as no.
  static std::string tipKey(const std::string& userId);

  CloudAlbumController();
  explicit CloudAlbumController(Engines engines);
  ~CloudAlbumController() override;
  const char* className() const override { return "CloudAlbumController"; }

  void loadView() override;
  void viewDidLoad() override;
  void configTitleLayer() override;

  void arrayOfAllFile(FileItemList files) override;
  void getUserFileListRet(std::shared_ptr<BpFileList> list, int32_t retCode, uint32_t taskId);
  void onImageCellTap(const rt::Notification& notification);
  void onFileUploadStatusChanged();
  void backupBtnTap();
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;
  void onWriteFileFinish() override;
  void launchUploadArray();
  void showTipView();
  void onChooseBtnTap();
  void hideTipView();
  void gotoHomeView();
  // The shell calls it when the open tab is tapped again; nothing to do.
  void refreshView() {}

  // ----- what the screen shows, for the shell and tests
  ui::Button* backupButton() const { return mBackupBtn.get(); }
  ui::Label* progressLabel() const { return mProgressLabel.get(); }
  ui::View* hintView() const { return mHintView.get(); }
  ui::View* tipView() const { return mTipView.get(); }
  ui::Button* tipChooseButton() const { return mChooseBtn.get(); }
  ui::Button* tipHideButton() const { return tipHideBtn_.get(); }
  bool isBackupAll() const { return backupAll_; }
  bool isBackuping() const { return mIsBackuping; }
  int64_t pendingListing() const { return nTaskID; }
  // The drive check (listing and record lookups) runs.
  bool isCheckingDrive() const { return check_ == Check::kRunning; }
  size_t selectionSize() const { return mTmpArray.size(); }

 private:
  class ListingForwarder;

  UploadManager& queue();
  void configProgressView();
  void showHintView();
  void hideHintView();
  void listDriveFolder();
  void cancelListing();
  void onRecordsFound(uint64_t round, const RecordedPhotos& found);
  // A name for the drive folder that it does not hold for another content id; none when no
  // free one was found.
  std::optional<std::string> driveNameFor(const FileItem& photo);
  void retitle();
  void startExport();
  static bool isTaken(int32_t status);

  Engines engines_;
  std::shared_ptr<ui::Label> mProgressLabel;
  std::shared_ptr<ui::View> mTipView;
  std::shared_ptr<ui::View> mHintView;
  std::shared_ptr<ui::Button> mBackupBtn;
  std::shared_ptr<ui::Button> mChooseBtn;
  std::shared_ptr<ui::ImageView> mChooseTip;
  std::shared_ptr<ui::Button> tipHideBtn_;
  // The person's selection.
  std::vector<std::shared_ptr<EdeitFileItem>> mTmpArray;
  // The photos of the backup being prepared, and the status each had before it was marked
  // queued.
  std::vector<std::shared_ptr<EdeitFileItem>> chosen_;
  std::map<const FileItem*, int32_t> earlierStatus_;
  int64_t nTaskID = -1;
  enum class Check { kNone, kRunning, kDone, kFailed };
  Check check_ = Check::kNone;
  // Counts the checks: a late answer of a check given up is dropped.
  uint64_t checkRound_ = 0;
  // The drive folder as the last check listed it, with the uploads queued since: file name ->
  // content id, and the content ids it holds.
  std::unordered_map<std::string, std::string> driveNames_;
  std::unordered_set<std::string> driveCids_;
  std::shared_ptr<ListingForwarder> listing_;
  bool mIsBackuping = false;
  bool backupAll_ = true;
  bool leaving_ = false;
  rt::NotificationCenter::Subscription statusObserver_, tapObserver_, cacheObserver_;
};

}  // namespace tw
