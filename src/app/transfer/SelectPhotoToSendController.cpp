/*
 * Drives the photo picker from tick to hand-off. sendBtnTap() collects the ticked items and asks
 * the album manager to export them; onWriteFileFinish() then lifts the cover and send() gathers
 * the exported files and passes them on. The ticks are read again after the export, so the grid's
 * entries must still be there when it ends.
 */
#include "app/transfer/SelectPhotoToSendController.h"

#include <sys/stat.h>

#include "app/album/LocalAlbumManager.h"
#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/PickedFilesHandOff.h"
#include "platform/FolderCamera.h"
#include "platform/PhotoLibrary.h"
#include "rt/Log.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

namespace {

// An export that left nothing usable is not sent: an empty file would be "sent" as a photo.
bool isExportedFile(const std::string& path) {
  // lstat does not follow links, so a symbolic link is refused along with folders, missing files
  // and files of zero bytes.
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

SelectPhotoToSendController::SelectPhotoToSendController() : SelectPhotoToSendController(nullptr) {}

SelectPhotoToSendController::SelectPhotoToSendController(std::shared_ptr<plat::Camera> camera)
    : ResourceShowBaseController(AlbumGridModeSend),
      camera_(camera ? std::move(camera) : std::make_shared<plat::FolderCamera>()) {}

// One source is enough: the camera's pictures count even when the system library is missing or
// unavailable.
bool SelectPhotoToSendController::sourceAvailable() const {
  if (camera_->available()) return true;
  const auto& library = LocalAlbumManager::instance()->library();
  return library && library->available();
}

void SelectPhotoToSendController::loadView() {
  ResourceShowBaseController::loadView();
  configProgressView();
}

void SelectPhotoToSendController::configProgressView() {
  const Rect b = contentLayerView->bounds();
  addStatusLine({b.width / 2, b.height / 2}, sourceAvailable() ? kPreparingText : kNoSourceText);
}

void SelectPhotoToSendController::viewDidLoad() {
  setMode(AlbumGridModeSend);
  ResourceShowBaseController::viewDidLoad();
  if (sourceAvailable()) requestPhotos();
}

void SelectPhotoToSendController::configTitleLayer() {
  setTitleLayerTitle("选择照片");
  const double y = titleLayerButtonY(*this);
  addTitleLayerBackButton(*this, y, [this] { backBtnTap(); });
  addTitleLayerRightButton(*this, y, "发送", [this] { sendBtnTap(); });
}

void SelectPhotoToSendController::backBtnTap() {
  LocalAlbumManager::instance()->removeObserver(this);
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

void SelectPhotoToSendController::sendBtnTap() {
  FileItemList chosen;
  for (const auto& entry : mFiltItemList) {
    if (entry && entry->mFileStatus == 1 && entry->mFileItem) chosen.push_back(entry->mFileItem);
  }
  // With nothing ticked it returns before the cover goes up, because only onWriteFileFinish()
  // takes the cover down here.
  if (chosen.empty()) return;
  showCoverView();
  LocalAlbumManager::instance()->getFileImageWithArray(chosen, true);
}

void SelectPhotoToSendController::onWriteFileFinish() {
  hideCoverView();
  send();
}

std::vector<std::string> SelectPhotoToSendController::exportedPaths() const {
  std::vector<std::string> paths;
  for (const auto& entry : mFiltItemList) {
    if (!entry || entry->mFileStatus != 1 || !entry->mFileItem) continue;
    const std::string& path = entry->mFileItem->mLocalPath;
    // An unusable export is skipped and the rest still go: of three ticked photos with one empty
    // file, two paths are returned.
    if (!isExportedFile(path)) continue;
    rt::logf("%s(%d): path:%s", __func__, __LINE__, path.c_str());
    paths.push_back(path);
  }
  return paths;
}

void SelectPhotoToSendController::send() {
  const auto paths = exportedPaths();
  if (paths.empty()) {
    rt::logf("no photo could be prepared for sending");
    ui::AlertView::create("", kNothingExportedMessage, {}, "确定")->show();
    return;
  }
  // This has to come before the hand-off, which clears interactionView when the session is alive.
  // With no session the picker stays below the device chooser and goes on observing the album.
  if (!interactionView.expired()) LocalAlbumManager::instance()->removeObserver(this);
  handOffPickedFiles(interactionView, paths);
}

}  // namespace tw
