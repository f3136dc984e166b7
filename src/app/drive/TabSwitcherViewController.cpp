/*
 * Turns taps on the tab bar, and requests from the file list to open a file, into screens. The
 * three goto methods for tabs work alike: they select their button, record the tab in
 * mSelectedView, build the screen if there is none, and let showAView hide the others. An opened
 * file goes through downloadFile, which either opens the copy on disk or shows the download
 * overlay; the overlay reports back to DownloadCallBackWithStatus, and both ways end in
 * openFileWithPath. After an unload, mSelectedView and isMemoryWorning are what viewWillAppear
 * restores the tab from. Services outside the shell are reached mostly through engines_.
 */
#include "app/drive/TabSwitcherViewController.h"

#include <filesystem>

#include "app/drive/TakePhotoUpload.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/SettingMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "platform/FolderCamera.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

namespace {

// Prefers the program's main stack and falls back to the one this screen sits in. The result can
// be null, so the caller checks it.
NavigationController* navigation(ui::ViewController& screen) {
  if (auto* nav = WTUIManager::mainNavigationController()) return nav;
  return screen.navigationController();
}

}  // namespace

// Sets the function members only; fileList and download already get their process defaults from
// the initializers in Engines.
TabSwitcherViewController::Engines TabSwitcherViewController::processEngines() {
  Engines e;
  e.sendDriveFiles = [](const std::vector<std::shared_ptr<BpFile>>& files) {
    TransferSendDevListViewController::pushWithFiles(SendFileInfo::boxFiles(files));
  };
  e.makePhotoBackup = [] { return std::make_shared<CloudAlbumController>(); };
  e.makeUploadList = [] { return std::make_shared<UploadTaskView>(); };
  // Without an application delegate the status is NetStatusNone, so gotoTakePhoto goes on without
  // asking about mobile data.
  e.netStatus = [] {
    auto* app = AppDelegate::shared();
    return app ? app->getCurNetStatus() : int32_t(NetStatusNone);
  };
  e.cameraAvailable = [] { return plat::FolderCamera().available(); };
  // Nothing here keeps the new screen: showDlg pushes it by shared pointer, and the navigation
  // stack owns it from then on.
  e.takePhoto = [] { std::make_shared<TakePhotoUpload>()->showDlg(); };
  e.makeOpener = [] {
    FileOpener::Options options;
    options.questionGroup = "drive";
    options.viewerHandOffDelaySeconds = 0;
    return FileOpener::create(options);
  };
  return e;
}

TabSwitcherViewController::TabSwitcherViewController()
    : TabSwitcherViewController(processEngines()) {}

TabSwitcherViewController::TabSwitcherViewController(Engines engines)
    : engines_(std::move(engines)) {}

// A question may still be waiting for its answer, so its delegate is cleared before the shell
// goes.
TabSwitcherViewController::~TabSwitcherViewController() {
  if (question_) question_->setDelegate({});
}

void TabSwitcherViewController::loadView() {
  setView(std::make_shared<View>(Rect{0, 0, 320, 460}));
}

// Needs mTabbarView, to which it adds the button. A null selected picture marks a button that
// opens something instead of staying chosen, so it keeps one picture in each state. Buttons are 64
// points wide, so x steps by 64 and five of them fill the 320 points of the bar.
std::shared_ptr<Button> TabSwitcherViewController::tabButton(double x, const char* picture,
                                                             const char* selected,
                                                             std::function<void()> action) {
  auto b = Button::create({x, 0, 64, 48});
  b->setBackgroundColor(Color::clear());
  b->setShowsTouchWhenHighlighted(true);
  b->setImage(Image::named(picture));
  if (selected) {
    b->setImage(Image::named(selected), kStateHighlighted);
    b->setImage(Image::named(selected), kStateSelected);
  }
  b->addAction(ControlEvent::kTouchUpInside, std::move(action));
  mTabbarView->addSubview(b);
  return b;
}

// Builds the bar but opens no tab; the first goto call makes the first screen. The bar has to
// exist before the buttons, since tabButton puts them on it.
void TabSwitcherViewController::viewDidLoad() {
  mTabbarView = std::make_shared<View>(Rect{0, kTabBarY, 320, 48});
  mTabbarView->setBackgroundColor(Color::white());
  view().addSubview(mTabbarView);
  mNetBoxListButton =
      tabButton(0, "tab_netbox.png", "tab_netbox_s.png", [this] { gotoNetBoxList(); });
  mPhotoListBackupButton = tabButton(64, "tab_photo_backup.png", "tab_photo_backup_s.png",
                                     [this] { gotoPhotoBackup(); });
  takePhotoButton_ = tabButton(128, "tab_take_photo.png", nullptr, [this] { gotoTakePhoto(); });
  mUploadTaskViewButton = tabButton(192, "tab_upload_list.png", "tab_upload_list_s.png",
                                    [this] { gotoPhotoUploadList(); });
  settingButton_ = tabButton(256, "tab_setting.png", nullptr, [this] { gotoSetting(); });
}

// Restores the tab that was open before viewDidUnload. The rebuilt buttons start unselected and
// the screens are gone, so the goto method takes its full path instead of treating the call as a
// second tap.
void TabSwitcherViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  if (isMemoryWorning) {
    isMemoryWorning = false;
    switch (mSelectedView) {
      case kTabUploadList:
        gotoPhotoUploadList();
        break;
      case kTabPhotoBackup:
        gotoPhotoBackup();
        break;
      default:
        gotoNetBoxList();
        break;
    }
  }
  // The list is fresh each time the shell shows.
  if (mUploadTaskViewButton && mUploadTaskViewButton->isSelected() && mUploadTaskView) {
    mUploadTaskView->startPresentation();
  }
}

// Releases what was built for the view and sets the flag that makes viewWillAppear rebuild it.
// mSelectedView is kept on purpose, as it names the tab to return to; mDownloadFile and opener_
// stay as well.
void TabSwitcherViewController::viewDidUnload() {
  isMemoryWorning = true;
  mTabbarView = nullptr;
  mNetBoxListButton = mPhotoListBackupButton = takePhotoButton_ = mUploadTaskViewButton =
      settingButton_ = nullptr;
  // The screens are detached while the members still point at them; clearing the members first
  // would leave nothing to detach, and the old screens would remain children of the shell.
  for (ui::ViewController* screen :
       std::initializer_list<ui::ViewController*>{fileList(), photoBackup(), uploadList()}) {
    if (screen && screen->parentViewController() == this) screen->removeFromParentViewController();
  }
  mNetBoxShowListViewController = nullptr;
  mCloudAlbumController = nullptr;
  mUploadTaskView = nullptr;
  // The overlay is told to exit before the shell lets go of it; the next download makes a new one.
  if (mDownloadViewController) mDownloadViewController->exit();
  mDownloadViewController = nullptr;
}

// Selects one of the three lasting tabs and clears the other two; the photo and settings buttons
// take no part. A caller must have loaded the view already, because the button it passes is read
// before the view() call here runs. That is why the goto methods begin with view().
void TabSwitcherViewController::selectButton(Button* button) {
  view();
  for (auto* b :
       {mNetBoxListButton.get(), mPhotoListBackupButton.get(), mUploadTaskViewButton.get()}) {
    b->setSelected(b == button);
  }
}

// Takes a newly made screen in as a child, hidden, so it does not cover the current tab before
// showAView decides what is visible.
void TabSwitcherViewController::addTabScreen(const std::shared_ptr<ui::ViewController>& screen) {
  addChildViewController(screen);
  screen->view().setHidden(true);
  view().addSubview(screen->viewShared());
  // The tab bar stays above the screens.
  view().bringSubviewToFront(*mTabbarView);
}

// The numbers beside the screens are the Tab values, so mSelectedView must be set first. With
// mSelectedView at 1, the album backup is shown and the file list and upload list are hidden; a
// screen not made yet is skipped.
void TabSwitcherViewController::showAView() {
  const std::pair<ui::ViewController*, int> screens[] = {{mNetBoxShowListViewController.get(), 0},
                                                         {mCloudAlbumController.get(), 1},
                                                         {mUploadTaskView.get(), 2}};
  for (auto [screen, number] : screens) {
    if (screen) screen->view().setHidden(number != mSelectedView);
  }
}

// A tap on the tab already open reloads the list instead of switching. The test asks for the
// screen as well as the selected button, so a missing screen is still built.
void TabSwitcherViewController::gotoNetBoxList() {
  view();
  if (mNetBoxListButton->isSelected() && mNetBoxShowListViewController) {
    // Back to the drive's root, first page.
    mNetBoxShowListViewController->updateFileList();
    return;
  }
  selectButton(mNetBoxListButton.get());
  mSelectedView = kTabFileList;
  if (!mNetBoxShowListViewController) {
    // Works on a copy, so the shell's own engines_.fileList keeps its original sendFiles.
    auto engines = engines_.fileList;
    engines.sendFiles = engines_.sendDriveFiles;
    mNetBoxShowListViewController = std::make_shared<NetBoxShowListViewController>(engines);
    mNetBoxShowListViewController->setDelegate(weakAs<NetBoxShowListViewDelegate>(this));
    addTabScreen(mNetBoxShowListViewController);
  }
  showAView();
}

// Tapping the open tab again refreshes the albums. Otherwise the screen is made once by
// makePhotoBackup, which must be set, and reused on later switches.
void TabSwitcherViewController::gotoPhotoBackup() {
  view();
  if (mPhotoListBackupButton->isSelected() && mCloudAlbumController) {
    mCloudAlbumController->refreshView();
    return;
  }
  selectButton(mPhotoListBackupButton.get());
  mSelectedView = kTabPhotoBackup;
  if (!mCloudAlbumController) {
    mCloudAlbumController = engines_.makePhotoBackup();
    addTabScreen(mCloudAlbumController);
  }
  showAView();
}

// Unlike the other two tabs, a second tap does nothing here.
void TabSwitcherViewController::gotoPhotoUploadList() {
  view();
  if (mUploadTaskViewButton->isSelected() && mUploadTaskView) return;
  selectButton(mUploadTaskViewButton.get());
  mSelectedView = kTabUploadList;
  if (!mUploadTaskView) {
    mUploadTaskView = engines_.makeUploadList();
    // Lets the upload list hide the tab bar, which belongs to the shell and not to the list.
    mUploadTaskView->setTabBarHidden = [this](bool hidden) { HiddenTabbarView(hidden); };
    addTabScreen(mUploadTaskView);
  }
  showAView();
  // Runs on every switch to this tab, not just when the screen is made, so a kept list is brought
  // up to date too.
  mUploadTaskView->startPresentation();
}

// On a mobile network the person is asked first, and clickedButtonAtIndex carries on from the
// answer. An earlier question loses its delegate, so only the newest one can start the camera.
void TabSwitcherViewController::gotoTakePhoto() {
  if (engines_.netStatus && engines_.netStatus() == NetStatusWWAN) {
    if (question_) question_->setDelegate({});
    question_ =
        AlertView::create("", kMobileCameraQuestion, weakAs<AlertViewDelegate>(this), "否", {"是"});
    question_->setTag(kAlertMobileCamera);
    question_->show();
    return;
  }
  doGotoTakePhoto();
}

// Shared by the direct path and the confirmed question. The alert for a missing camera has no
// delegate because nothing follows from closing it.
void TabSwitcherViewController::doGotoTakePhoto() {
  if (engines_.cameraAvailable && engines_.cameraAvailable()) {
    if (engines_.takePhoto) engines_.takePhoto();
    return;
  }
  auto alert = AlertView::create("", kNoCameraMessage, {}, "确定");
  alert->setTag(kAlertNoCamera);
  alert->show();
}

void TabSwitcherViewController::gotoSetting() {
  if (auto* nav = navigation(*this)) {
    nav->pushViewController(std::make_shared<SettingMainPageViewController>(), true);
  }
}

// Loads the view first, since the bar does not exist before viewDidLoad.
void TabSwitcherViewController::HiddenTabbarView(bool hidden) {
  view();
  mTabbarView->setHidden(hidden);
}

// Answers from any alert other than the pending question are ignored. Index 0 is the refusing
// button \"否\" and index 1 is \"是\", the one that goes on to the camera.
void TabSwitcherViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (&alert != question_.get()) return;
  question_ = nullptr;
  if (index == 1 && alert.tag() == kAlertMobileCamera) doGotoTakePhoto();
}

// ----- opening drive files

std::optional<std::string> TabSwitcherViewController::localCopyPath(const BpFile& file) const {
  // With no path function there is no local copy to offer, and downloadFile goes to the download.
  if (!engines_.download.localCopyPath) return std::nullopt;
  const std::string user = engines_.download.userId ? engines_.download.userId() : "";
  return engines_.download.localCopyPath(user, DownloadViewController::cloudPathOf(file));
}

// A file without a download address is ignored, even if a copy of it is on disk. mDownloadFile is
// set before either path, because the callback finds the copy through it and openFileWithPath
// takes the file's name from it.
void TabSwitcherViewController::downloadFile(const std::shared_ptr<BpFile>& file) {
  if (!file || file->mDownloadUrl.empty()) return;
  mDownloadFile = file;
  if (auto local = localCopyPath(*file); local && std::filesystem::is_regular_file(*local)) {
    openFileWithPath(*local);
    return;
  }
  // One overlay serves successive downloads; setFile points it at the new file before it is shown
  // and started.
  if (!mDownloadViewController) {
    mDownloadViewController = std::make_shared<DownloadViewController>(engines_.download);
    mDownloadViewController->setDelegate(weakAs<DownloadViewCallBackDelegate>(this));
  }
  mDownloadViewController->setFile(file);
  view().addSubview(mDownloadViewController->viewShared());
  mDownloadViewController->downloadFileAfter(kDownloadStartDelay);
}

// Success alone is not enough: the copy must also be found under the path worked out for the
// remembered file. Otherwise nothing opens.
void TabSwitcherViewController::DownloadCallBackWithStatus(bool downloaded) {
  if (!downloaded || !mDownloadFile) return;
  if (auto local = localCopyPath(*mDownloadFile);
      local && std::filesystem::is_regular_file(*local)) {
    openFileWithPath(*local);
  }
}

// Makes the opener on first use and keeps it for openLocalFile. The name passed along is the drive
// file's own, which need not match the last part of the path.
void TabSwitcherViewController::openFileWithPath(const std::string& path) {
  if (!opener_) opener_ = engines_.makeOpener();
  opener_->open(path, mDownloadFile ? mDownloadFile->mFileName : std::string());
}

// Does nothing until a file has been opened, as there is no opener before that.
void TabSwitcherViewController::openLocalFile() {
  if (opener_) opener_->openWithOtherApp();
}

}  // namespace tw
