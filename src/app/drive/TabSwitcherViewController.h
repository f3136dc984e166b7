// The drive shell: the drive's three screens (file list, album backup, upload list) behind a
// tab bar of five buttons, the other two taking a photo to upload and opening the settings.
// Each screen is made on first use and kept, so switching tabs keeps its folder, selection and
// scroll position. The shell also opens the drive files the list hands it: from the member's
// local copy, or after a download under the download overlay, by type through the file opener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/album/FileOpener.h"
#include "app/drive/CloudAlbumController.h"
#include "app/drive/DownloadViewController.h"
#include "app/drive/NetBoxShowListViewController.h"
#include "app/drive/UploadTaskView.h"
#include "cloud/file/BpFile.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/ViewController.h"

namespace tw {

class TabSwitcherViewController : public ui::ViewController,
                                  public NetBoxShowListViewDelegate,
                                  public DownloadViewCallBackDelegate,
                                  public ui::AlertViewDelegate {
 public:
  enum Tab { kTabFileList = 0, kTabPhotoBackup = 1, kTabUploadList = 2 };
  enum AlertTag { kAlertMobileCamera = 0, kAlertNoCamera = 1 };
  static constexpr double kDownloadStartDelay = 0.3;
  static constexpr double kTabBarY = 412;
  static constexpr const char* kMobileCameraQuestion = "当前为非WiFi网络，是否继续拍照上传？";
  static constexpr const char* kNoCameraMessage = "设备不能拍照";

  // What the shell asks of the rest of the program; the defaults are the process's.
  struct Engines {
    // The file list's, whose sending of drive files the shell sets to sendDriveFiles below.
    NetBoxShowListViewController::Engines fileList = NetBoxShowListViewController::processEngines();
    // Hands drive files to the device chooser.
    std::function<void(const std::vector<std::shared_ptr<BpFile>>&)> sendDriveFiles;
    // The other two tab screens, made on first use.
    std::function<std::shared_ptr<CloudAlbumController>()> makePhotoBackup;
    std::function<std::shared_ptr<UploadTaskView>()> makeUploadList;
    // The application delegate's network status (2: mobile).
    std::function<int32_t()> netStatus;
    std::function<bool()> cameraAvailable;
    // Shows the camera for an immediate upload.
    std::function<void()> takePhoto;
    DownloadViewController::Engines download = DownloadViewController::processEngines();
    // The file opener (the desktop's player and open-in menu).
    std::function<std::shared_ptr<FileOpener>()> makeOpener;
  };
  static Engines processEngines();

  TabSwitcherViewController();
  explicit TabSwitcherViewController(Engines engines);
  ~TabSwitcherViewController() override;
  const char* className() const override { return "TabSwitcherViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidUnload() override;

  // ----- the tabs
  void gotoNetBoxList();
  void gotoPhotoBackup();
  void gotoPhotoUploadList();
  void gotoTakePhoto();
  void doGotoTakePhoto();
  void gotoSetting();
  void showAView();
  void HiddenTabbarView(bool hidden) override;

  // ----- opening drive files
  void downloadFile(const std::shared_ptr<BpFile>& file) override;
  void DownloadCallBackWithStatus(bool downloaded) override;
  void openFileWithPath(const std::string& path);
  void openLocalFile();

  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  // ----- for the screens and tests
  int selectedView() const { return mSelectedView; }
  NetBoxShowListViewController* fileList() const { return mNetBoxShowListViewController.get(); }
  CloudAlbumController* photoBackup() const { return mCloudAlbumController.get(); }
  UploadTaskView* uploadList() const { return mUploadTaskView.get(); }
  ui::View* tabBar() const { return mTabbarView.get(); }
  ui::Button* fileListButton() const { return mNetBoxListButton.get(); }
  ui::Button* photoBackupButton() const { return mPhotoListBackupButton.get(); }
  ui::Button* takePhotoButton() const { return takePhotoButton_.get(); }
  ui::Button* uploadListButton() const { return mUploadTaskViewButton.get(); }
  ui::Button* settingButton() const { return settingButton_.get(); }
  DownloadViewController* downloadOverlay() const { return mDownloadViewController.get(); }
  FileOpener* opener() const { return opener_.get(); }
  // The member's copy of a drive file; none when its path would leave the member's folder.
  std::optional<std::string> localCopyPath(const BpFile& file) const;

 private:
  std::shared_ptr<ui::Button> tabButton(double x, const char* picture, const char* selected,
                                        std::function<void()> action);
  void selectButton(ui::Button* button);
  void addTabScreen(const std::shared_ptr<ui::ViewController>& screen);

  Engines engines_;
  std::shared_ptr<ui::View> mTabbarView;
  std::shared_ptr<ui::Button> mNetBoxListButton;
  std::shared_ptr<ui::Button> mPhotoListBackupButton;
  std::shared_ptr<ui::Button> takePhotoButton_;
  std::shared_ptr<ui::Button> mUploadTaskViewButton;
  std::shared_ptr<ui::Button> settingButton_;
  std::shared_ptr<NetBoxShowListViewController> mNetBoxShowListViewController;
  std::shared_ptr<CloudAlbumController> mCloudAlbumController;
  std::shared_ptr<UploadTaskView> mUploadTaskView;
  int mSelectedView = kTabFileList;
  bool isMemoryWorning = false;
  std::shared_ptr<BpFile> mDownloadFile;
  std::shared_ptr<DownloadViewController> mDownloadViewController;
  std::shared_ptr<FileOpener> opener_;
  std::shared_ptr<ui::AlertView> question_;
};

}  // namespace tw
