#include "app/transfer/LocalPhotoListSelectedViewController.h"

#include <algorithm>
#include <any>

#include "app/album/LocalAlbumManager.h"
#include "app/album/UIImageViewAdditions.h"
#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/TwMoveAndMergePicViewController.h"
#include "common/TWFileUtility.h"
#include "media/JpegEncoder.h"
#include "peer/store/TpFileManager.h"
#include "platform/FolderCamera.h"
#include "platform/PhotoLibrary.h"
#include "rt/Log.h"
#include "ui/AlertView.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

namespace {

// Shared by every avatar picker of the process.
bool busyFlag = false;
bool leavingFlag = false;

// Yields null both for a missing key and for a value of another type, because the pointer form of
// any_cast does not throw. Callers need just one null test for either case.
template <class T>
const T* userInfo(const rt::Notification& n, const char* key) {
  auto it = n.userInfo.find(key);
  return it == n.userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
}

bool writeJpeg(const ImagePtr& image, const std::string& path) {
  return image &&
         media::JpegEncoder::encodeToFile(image->toBitmap(), path) == media::ImageError::kNone;
}

}  // namespace

bool LocalPhotoListSelectedViewController::isBusy() { return busyFlag; }
bool LocalPhotoListSelectedViewController::isLeaving() { return leavingFlag; }

LocalPhotoListSelectedViewController::LocalPhotoListSelectedViewController()
    : LocalPhotoListSelectedViewController(nullptr, nullptr, nullptr) {}

LocalPhotoListSelectedViewController::LocalPhotoListSelectedViewController(
    std::shared_ptr<const OwnDeviceCard> card, std::shared_ptr<plat::Camera> camera,
    std::shared_ptr<plat::PhotoLibrary> library)
    : ResourceShowBaseController(AlbumGridModeAvatar),
      card_(card ? std::move(card) : std::make_shared<OwnDeviceCard>()),
      camera_(camera ? std::move(camera) : std::make_shared<plat::FolderCamera>()),
      library_(library ? std::move(library) : LocalAlbumManager::instance()->library()) {}

// The tap handler holds a plain this pointer, so its subscription must end before the object does.
LocalPhotoListSelectedViewController::~LocalPhotoListSelectedViewController() {
  tileTaps_.reset();
  if (auto manager = LocalAlbumManager::existingInstance()) manager->removeObserver(this);
}

// One source is enough: with a camera but no photo library the picker still counts as usable.
bool LocalPhotoListSelectedViewController::sourceAvailable() const {
  return camera_->available() || (library_ && library_->available());
}

void LocalPhotoListSelectedViewController::loadView() {
  ResourceShowBaseController::loadView();
  if (!sourceAvailable()) return;
  const Rect b = contentLayerView->bounds();
  // Centred across and 48 above the middle: bounds of 320 by 400 put the line at (160, 152).
  addStatusLine({b.width / 2, b.height / 2 - 48}, kPreparingText);
}

void LocalPhotoListSelectedViewController::viewDidLoad() {
  setMode(AlbumGridModeAvatar);
  ResourceShowBaseController::viewDidLoad();
  // The flags outlive a picker, so each new one clears them. After a back press leavingFlag is
  // still true, and without this reset ONGetImage would drop the next picker's photos.
  busyFlag = false;
  leavingFlag = false;
  tileTaps_ = rt::NotificationCenter::defaultCenter().addObserver(
      UIImageViewAdditions::kTapedNotification,
      [this](const rt::Notification& n) { onImageCellTap(n); });
  requestPhotos();
}

void LocalPhotoListSelectedViewController::viewDidUnload() {
  tileTaps_.reset();
  ResourceShowBaseController::viewDidUnload();
}

void LocalPhotoListSelectedViewController::configTitleLayer() {
  setTitleLayerTitle("选择相片");
  const double y = titleLayerButtonY(*this);
  addTitleLayerBackButton(*this, y, [this] { OnBackClicked(); });
  addTitleLayerRightButton(*this, y, "拍照", [this] { OnTakePicClicked(); });
}

// Takes a tap only when no pick is running and the notice carries the avatar mode, a selected
// value of 1 and an entry with a file item. Anything else is ignored without changing state.
void LocalPhotoListSelectedViewController::onImageCellTap(const rt::Notification& n) {
  if (busyFlag) return;
  const int* model = userInfo<int>(n, UIImageViewAdditions::kModelKey);
  const int* selected = userInfo<int>(n, UIImageViewAdditions::kSelectedKey);
  const auto* entry =
      userInfo<std::shared_ptr<EdeitFileItem>>(n, UIImageViewAdditions::kFileInfoKey);
  // The order matters: each pointer is tested before it is followed, ending with mFileItem, which
  // getImage uses without a test of its own.
  if (!model || *model != AlbumGridModeAvatar || !selected || *selected != 1 || !entry || !*entry ||
      !(*entry)->mFileItem) {
    return;
  }
  // Every grid's tiles post this notice: only a tile of this picker's own grid picks.
  if (std::find(mFiltItemList.begin(), mFiltItemList.end(), *entry) == mFiltItemList.end()) return;
  // Set before the library is asked, since its answer comes later and a second tap in between must
  // not start another pick.
  busyFlag = true;
  mFileInfo = *entry;
  // One tap picks; no mark stays on the grid.
  mFileInfo->mFileStatus = 0;
  if (mTableView) mTableView->reloadData();
  getImage();
}

// Needs mFileInfo set by onImageCellTap. Every path through here ends in ONGetImage while the
// screen lives, so a failed pick releases busyFlag.
void LocalPhotoListSelectedViewController::getImage() {
  if (!library_) {
    ONGetImage(false);
    return;
  }
  const std::string scratch = card_->files().getAvatarTempPath() + "/";
  // A weak reference keeps a slow answer from the library from prolonging the life of a closed
  // screen.
  std::weak_ptr<ViewController> weak = shared_from_this();
  auto main = mainLoopShared();
  // Answered on a thread of the library's: the file is written there, the screen told on main.
  auto finish = [weak, main](std::optional<std::string> path) {
    main->post([weak, path] {
      auto self = std::static_pointer_cast<LocalPhotoListSelectedViewController>(weak.lock());
      if (!self) {
        // With the screen gone nobody will hand the file to a framer, so it is deleted here.
        if (path) TpFileManager::removeFile(*path);
        return;
      }
      // The path is stored before ONGetImage, which reads it to open the framer or to delete the
      // file.
      if (path) self->imageLocalPath = path;
      self->ONGetImage(path.has_value());
    });
  };
  library_->assetForUrl(
      mFileInfo->mFileItem->mUrl,
      [scratch, finish](const std::shared_ptr<plat::PhotoAsset>& asset) {
        ImagePtr image = asset ? asset->fullResolutionImage() : nullptr;
        // An asset without a full-size picture can still be framed from its thumbnail; a missing
        // asset or no picture at all ends the pick.
        if (asset && !image) image = asset->thumbnail();
        if (!image) {
          rt::logf("Failed to create the image");
          finish(std::nullopt);
          return;
        }
        // The full-size pick is only the framer's input: it goes to the scratch folder and
        // the framer removes it.
        std::optional<std::string> path;
        if (TpFileManager::mkDir(scratch))
          path = TWFileUtility::createRandomFileName(scratch, "jpg");
        // path is still empty when the folder or the file name could not be made. When only the
        // writing failed, the file is removed so that no partial JPEG stays behind.
        if (!path || !writeJpeg(image, *path)) {
          rt::logf("write to file failed.");
          if (path) TpFileManager::removeFile(*path);
          finish(std::nullopt);
          return;
        }
        finish(path);
      },
      [finish](const plat::PhotoError& error) {
        rt::logf("error=%s", error.description.c_str());
        finish(std::nullopt);
      });
}

void LocalPhotoListSelectedViewController::ONGetImage(bool found) {
  if (!found) {
    // Nothing to frame: the person may pick again.
    busyFlag = false;
    return;
  }
  // The back button was pressed while the photo was being written. Opening the framer now would
  // push it over the screen the person went back to, so the file is dropped. busyFlag stays set
  // until the next picker's viewDidLoad.
  if (leavingFlag) {
    if (imageLocalPath) TpFileManager::removeFile(*imageLocalPath);
    return;
  }
  openFramer();
}

// Expects imageLocalPath to name a finished file and busyFlag to be set. The flag stays set while
// the framer is open and is released by its pop-back call.
void LocalPhotoListSelectedViewController::openFramer() {
  auto framer = std::make_shared<TwMoveAndMergePicViewController>(card_);
  framer->setDelegate(weakAs<TwMoveAndMergePicViewControllerDelegate>(this));
  framer->setImagefilePath(imageLocalPath);
  framer->setImgview(imgview);
  if (auto* nav = WTUIManager::mainNavigationController()) nav->pushViewController(framer, true);
}

void LocalPhotoListSelectedViewController::OnTakePicClicked() {
  const auto types = camera_->mediaTypes();
  // An available camera is not enough, as it may not offer still images; both conditions must hold
  // or the alert is shown.
  if (camera_->available() &&
      std::find(types.begin(), types.end(), plat::kMediaTypeImage) != types.end()) {
    std::weak_ptr<ViewController> weak = shared_from_this();
    camera_->present({plat::kMediaTypeImage}, [weak](std::optional<plat::CameraShot> shot) {
      auto self = std::static_pointer_cast<LocalPhotoListSelectedViewController>(weak.lock());
      if (self) self->didFinishPicking(std::move(shot));
    });
    return;
  }
  AlertView::create("", "该设备不能拍照", {}, "取消", {})->show();
}

void LocalPhotoListSelectedViewController::didFinishPicking(std::optional<plat::CameraShot> shot) {
  if (!shot || shot->mediaType != plat::kMediaTypeImage || !shot->originalImage) return;
  if (busyFlag) return;
  busyFlag = true;
  const std::string path = card_->files().getAvatarTempPath() + "/" + kCameraShotName;
  if (!TpFileManager::createFile(path) || !writeJpeg(shot->originalImage, path)) {
    rt::logf("%s(%d): write to file error", __func__, __LINE__);
    busyFlag = false;
    AlertView::create("", kNotStoredMessage, {}, "确定")->show();
    return;
  }
  rt::logf("%s(%d): write to file success", __func__, __LINE__);
  imageLocalPath = path;
  openFramer();
}

// The framer has closed, so the grid and the camera may start a new pick.
void LocalPhotoListSelectedViewController::OnTwMoveAndMergePicViewControllerPopBack() {
  busyFlag = false;
}

void LocalPhotoListSelectedViewController::OnBackClicked() {
  // Set before the pop so that a photo still on its way is discarded in ONGetImage.
  leavingFlag = true;
  LocalAlbumManager::instance()->removeObserver(this);
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

}  // namespace tw
