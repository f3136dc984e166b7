/*
 * Runs one camera shot from picker to upload queue. showDlg pushes the screen, viewDidLoad
 * presents the camera, and the answer arrives in didFinishPicking, which pops the screen and
 * passes the shot to queuePhoto or queueMovie. These two choose the local and cloud paths and
 * leave the storing of the content to the upload queue. The screen must be owned by a shared
 * pointer, since it hands itself to the navigation stack and to the camera's callback.
 */
#include "app/drive/TakePhotoUpload.h"

#include <filesystem>

#include "app/drive/UploadHintView.h"
#include "app/drive/UploadManager.h"
#include "app/drive/UploadTaskView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/WTUIManager.h"
#include "cloud/storage/BpStorageLayout.h"
#include "common/TWFileUtility.h"
#include "common/fs/BpFileManager.h"
#include "peer/store/TpFileManager.h"
#include "platform/FolderCamera.h"
#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"

namespace tw {

namespace {

constexpr int32_t kVideoCategory = 1;
constexpr int32_t kImageCategory = 2;

std::string fileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

TakePhotoUpload::Engines TakePhotoUpload::processEngines() {
  Engines e;
  e.camera = std::make_shared<plat::FolderCamera>();
  if (auto* app = AppDelegate::shared()) e.queue = app->getGlobalUploadManager();
  e.files = TpFileManager::manager();
  return e;
}

TakePhotoUpload::TakePhotoUpload() : TakePhotoUpload(processEngines()) {}

TakePhotoUpload::TakePhotoUpload(Engines engines) : engines_(std::move(engines)) {}

// Requires engines_.queue to be set; it is reached only once a shot has a local path.
UploadManager& TakePhotoUpload::queue() { return *engines_.queue; }

void TakePhotoUpload::showDlg() {
  if (auto* nav = WTUIManager::mainNavigationController()) {
    nav->pushViewController(shared_from_this(), true);
  }
}

// Pops only while this screen is on top, so a screen pushed over it is not removed by mistake.
void TakePhotoUpload::disappearDlg() {
  auto* nav = WTUIManager::mainNavigationController();
  if (nav && nav->topViewController() == this) nav->popViewController(true);
}

// With no camera available the screen loads and presents nothing, and pickerShown_ stays false.
void TakePhotoUpload::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  if (!engines_.camera->available()) return;
  pickerShown_ = true;
  // The callback holds the screen weakly: the camera does not keep it alive, and an answer that
  // comes after the screen is gone is dropped.
  std::weak_ptr<ui::ViewController> weak = weak_from_this();
  engines_.camera->present(
      engines_.camera->mediaTypes(), [weak](std::optional<plat::CameraShot> shot) {
        if (auto self = std::static_pointer_cast<TakePhotoUpload>(weak.lock())) {
          self->didFinishPicking(std::move(shot));
        }
      });
}

// The screen is popped first whatever the answer, so a cancelled shot ends there. A media type
// that is neither image nor movie also ends without a message.
void TakePhotoUpload::didFinishPicking(std::optional<plat::CameraShot> shot) {
  auto keep = shared_from_this();  // popping lets the stack drop the screen
  pickerShown_ = false;
  disappearDlg();
  if (!shot) return;
  // Comes after the pop because the hint is laid over the top screen of the stack, which should no
  // longer be this one.
  std::make_shared<UploadHintView>()->judgeWhetherToShowDlg();
  bool queued = false;
  if (shot->mediaType == plat::kMediaTypeImage) {
    queued = queuePhoto(*shot);
  } else if (shot->mediaType == plat::kMediaTypeMovie) {
    queued = queueMovie(*shot);
  } else {
    return;
  }
  if (!queued) {
    // The shot is lost: the person may take it again.
    ui::AlertView::create("", kNotStoredMessage, {}, "确定")->show();
    return;
  }
  // Posted only when an item was really queued, so the upload list has something new to read.
  rt::NotificationCenter::defaultCenter().post(UploadTaskView::kUpdateNotification);
}

// Picks a random JPEG name in the photo folder and reuses it in the cloud, so both ends carry the
// same file name. Returns false, with nothing queued, when there is no folder, no name or no
// image.
bool TakePhotoUpload::queuePhoto(const plat::CameraShot& shot) {
  auto folder = engines_.files->getSpiderHomePathForType(kImageCategory);
  auto local = folder ? TWFileUtility::createRandomFileName(*folder, "jpg") : std::nullopt;
  if (!local || !shot.originalImage) {
    rt::logf("camera upload: no file name for the photo");
    return false;
  }
  auto info = std::make_shared<UploadInfo>();
  info->mUserID = BPSystem::getUserId().value_or("");
  info->mCloudPath = BpStorageLayout::getImageCloudPath() + fileNameOf(*local);
  info->mLocalPath = *local;
  // Zero means not yet known: the image has not been encoded to a file at this point.
  info->mFileSize = 0;
  BpFileManager::createFile(*local);
  queue().uploadFileWithImage(shot.originalImage, info);
  return true;
}

// Unlike the photo, the movie already exists as a file, so the queue gets its path along with the
// destination. The folder is created when absent, before a name is chosen in it.
bool TakePhotoUpload::queueMovie(const plat::CameraShot& shot) {
  auto folder = engines_.files->getSpiderHomePathForType(kVideoCategory);
  if (!folder) return false;
  if (!BpFileManager::isDirExist(*folder)) BpFileManager::mkDir(*folder);
  auto local = TWFileUtility::createRandomFileName(*folder, "MOV");
  std::error_code ec;
  // The error code form makes an unreadable path count as no file instead of throwing.
  if (!local || !std::filesystem::is_regular_file(shot.mediaPath, ec)) {
    rt::logf("camera upload: the movie could not be copied");
    return false;
  }
  auto info = std::make_shared<UploadInfo>();
  info->mLocalPath = *local;
  info->mCloudPath = BpStorageLayout::getVideoCloudPath() + fileNameOf(*local);
  info->mFileSize = 0;
  info->mUserID = BPSystem::getUserId().value_or("");
  // Copying a long recording and reading its content id take seconds: the queue does both on
  // its writer, so the window keeps answering.
  queue().uploadFileWithMovie(shot.mediaPath, info);
  return true;
}

}  // namespace tw
