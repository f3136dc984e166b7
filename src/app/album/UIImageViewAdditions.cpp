/*
 * Builds the photo tile: an asynchronous thumbnail request, overlay views made on demand, and a
 * tap handler that changes the entry's selection. The entry is held weakly, so methods that need
 * it lock it first and return if it is gone. Thumbnail answers arrive off the main thread and are
 * posted back to the main loop, where a request number and the url decide whether they still fit
 * the tile. Taps and upload reports both change mFileStatus and the overlays, and the photo's own
 * mStatus decides which of them applies. The mark, progress bar and veil exist only while shown,
 * so a non-null pointer means visible.
 */
#include "app/album/UIImageViewAdditions.h"

#include <any>
#include <map>

#include "app/album/AlbumThumbnailCache.h"
#include "app/album/LocalAlbumManager.h"
#include "platform/PhotoLibrary.h"
#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "ui/GestureRecognizer.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

namespace {

// A function-local static, so the pointer is built on first use and can be both read and replaced
// through the returned reference.
std::shared_ptr<plat::PhotoLibrary>& tilesLibrary() {
  static std::shared_ptr<plat::PhotoLibrary> library;
  return library;
}

// A library set by useLibrary wins. Otherwise an album manager that already exists is asked, and
// one is obtained through instance() only when there is none.
std::shared_ptr<plat::PhotoLibrary> libraryForTiles() {
  if (tilesLibrary()) return tilesLibrary();
  auto manager = LocalAlbumManager::existingInstance();
  if (!manager) manager = LocalAlbumManager::instance();
  return manager->library();
}

// "syn_failed.png" gives "syn_failed". The size test leaves a name that is just ".png" whole
// instead of returning an empty string, which callers read as no mark.
std::string withoutPng(const std::string& name) {
  return name.size() > 4 && name.ends_with(".png") ? name.substr(0, name.size() - 4) : name;
}

}  // namespace

void UIImageViewAdditions::useLibrary(std::shared_ptr<plat::PhotoLibrary> library) {
  tilesLibrary() = std::move(library);
}

UIImageViewAdditions::UIImageViewAdditions(Rect frame, std::shared_ptr<EdeitFileItem> fileInfo,
                                           int32_t model)
    : ImageView(frame), mFileInfo(fileInfo), mModel(model) {
  // The tile handles taps itself, so it must accept touches. Aspect fill lets the picture reach
  // past the frame, and clipping keeps it off the neighbouring tiles.
  setUserInteractionEnabled(true);
  setClipsToBounds(true);
  setContentMode(ContentMode::kScaleAspectFill);
  // The tile owns its recogniser, which holds the tile only as a plain pointer.
  auto tap = std::make_shared<TapGestureRecognizer>(
      [this](GestureRecognizer& recognizer) { OnImageViewTaped(recognizer); });
  addGestureRecognizer(tap);
}

std::shared_ptr<UIImageViewAdditions> UIImageViewAdditions::create(
    Rect frame, std::shared_ptr<EdeitFileItem> fileInfo, int32_t model) {
  return std::make_shared<UIImageViewAdditions>(frame, std::move(fileInfo), model);
}

UIImageViewAdditions::~UIImageViewAdditions() = default;

void UIImageViewAdditions::setFileInfo(std::shared_ptr<EdeitFileItem> fileInfo) {
  mFileInfo = fileInfo;
  // Raising the number without asking for anything makes a pending answer fail the comparison in
  // getThumail. The marks are left as they are, so the caller sets them for the new entry.
  ++thumbnailRequest_;
  setImage(nullptr);
}

void UIImageViewAdditions::getThumail() {
  auto entry = fileInfo();
  if (!entry || !entry->mFileItem) return;
  const std::string url = entry->mFileItem->mUrl;
  // Counted before the cache is searched, so that a cache hit also outdates an earlier request
  // still under way.
  const uint64_t request = ++thumbnailRequest_;
  if (auto cached = AlbumThumbnailCache::shared().find(url)) {
    setImage(cached);
    return;
  }
  auto library = libraryForTiles();
  if (!library) return;
  // Only a weak reference travels with the request, so a tile dropped from the grid can be freed
  // while the library is still working.
  std::weak_ptr<UIImageViewAdditions> weak =
      std::static_pointer_cast<UIImageViewAdditions>(shared_from_this());
  auto main = ui::mainLoopShared();
  library->assetForUrl(
      url,
      [weak, url, request, main](const std::shared_ptr<plat::PhotoAsset>& asset) {
        // Made where the library answers, off the main thread.
        ImagePtr thumbnail = asset ? asset->thumbnail() : nullptr;
        main->post([weak, url, request, thumbnail] {
          if (!thumbnail) {
            rt::logf("error=no thumbnail for %s", url.c_str());
            return;
          }
          // Stored before the tile is checked: the picture is good for its url even if the tile is
          // gone or shows another photo, and the next request finds it.
          AlbumThumbnailCache::shared().insert(url, thumbnail);
          auto tile = weak.lock();
          if (!tile) return;
          // The tile was given another photo since it asked (a fast scroll): not this picture.
          auto shown = tile->fileInfo();
          // The number catches a new entry or a newer request. The url catches an entry whose
          // photo was replaced without setFileInfo being called.
          if (tile->thumbnailRequest_ != request || !shown || !shown->mFileItem ||
              shown->mFileItem->mUrl != url)
            return;
          tile->setImage(thumbnail);
        });
      },
      [main](const plat::PhotoError& error) {
        main->post(
            [description = error.description] { rt::logf("error=%s", description.c_str()); });
      });
}

// ----- marks

void UIImageViewAdditions::showIndicator(const char* image) {
  // One view serves the three marks, so showing one replaces the picture of another. Its far edges
  // lie at 70, and a tile smaller than that clips it.
  if (!mIndicateImageView) mIndicateImageView = ImageView::create({46, 46, 24, 24});
  mIndicateImageView->setImage(Image::named(image));
  addSubview(mIndicateImageView);
}

void UIImageViewAdditions::showSelectedImage() { showIndicator(kSelectedImage); }
void UIImageViewAdditions::showSyncImage() { showIndicator(kSyncImage); }
void UIImageViewAdditions::showFailedView() { showIndicator(kFailedImage); }

// Removes whichever mark is showing, not just the selected one, because they share the view.
// hideSyncImage and hideFailedView rely on this.
void UIImageViewAdditions::hideSelectedImage() {
  if (!mIndicateImageView) return;
  mIndicateImageView->removeFromSuperview();
  mIndicateImageView.reset();
}
void UIImageViewAdditions::hideSyncImage() { hideSelectedImage(); }
void UIImageViewAdditions::hideFailedView() { hideSelectedImage(); }

void UIImageViewAdditions::showProgressView() {
  if (!mProgressView) {
    const Rect b = bounds();
    // Inset by 8 at the sides and bottom: a 75 by 75 tile gives x 8, y 57, width 59, height 10.
    mProgressView = ProgressView::create({8, b.height - 18, b.width - 16, 10});
    mProgressView->setProgress(0);
  }
  addSubview(mProgressView);
}

void UIImageViewAdditions::hideProgressView() {
  if (!mProgressView) return;
  mProgressView->removeFromSuperview();
  mProgressView.reset();
}

void UIImageViewAdditions::showNormalView() {
  if (!mNormalView) {
    mNormalView = std::make_shared<View>(bounds());
    mNormalView->setBackgroundColor(Color::rgb(0, 0, 0, 0.6));
    // The veil covers the whole tile, so it must let touches through for the tile's tap recogniser
    // to work.
    mNormalView->setUserInteractionEnabled(false);
  }
  addSubview(mNormalView);
}

void UIImageViewAdditions::hideNormalView() {
  if (!mNormalView) return;
  mNormalView->removeFromSuperview();
  mNormalView.reset();
}

void UIImageViewAdditions::setProgress(double value) {
  if (mProgressView) mProgressView->setProgress(value);
}

std::string UIImageViewAdditions::indicatorImageName() const {
  if (!mIndicateImageView || !mIndicateImageView->image()) return {};
  return withoutPng(mIndicateImageView->image()->name());
}

// ----- taps

void UIImageViewAdditions::postTaped(const std::shared_ptr<EdeitFileItem>& entry, int selected) {
  // std::any gives a value back only under its exact type, so observers must cast to the types
  // stored here: the shared pointer and int.
  std::map<std::string, std::any> info;
  info[kFileInfoKey] = entry;
  info[kSelectedKey] = selected;
  info[kModelKey] = static_cast<int>(mModel);
  rt::NotificationCenter::defaultCenter().post(kTapedNotification, {}, std::move(info));
}

void UIImageViewAdditions::OnImageViewTaped(GestureRecognizer& recognizer) {
  if (recognizer.state() != GestureRecognizer::State::kEnded) return;
  auto entry = fileInfo();
  if (!entry) {
    rt::logf("%s(%d): mfileInfo is nill, return", __func__, __LINE__);
    return;
  }
  // An observer may take the grid down while it hears the tap.
  auto self = shared_from_this();
  // Read before any notification is posted, so the choice of mark below rests on the status at the
  // time of the tap. An entry without a photo counts as normal.
  const int32_t status = entry->mFileItem ? entry->mFileItem->mStatus : PhotoStatusNormal;
  if (mModel == AlbumGridModeBackup &&
      (status == PhotoStatusQueued || status == PhotoStatusUploading ||
       status == PhotoStatusBackedUp)) {
    // Already on its way to the drive: it cannot be chosen again.
    if (status == PhotoStatusQueued) {
      hideNormalView();
      showSelectedImage();
    }
    return;
  }
  if (entry->mFileStatus == 1) {
    // The entry changes before the post, so observers that look at it see the new selection. A
    // value other than 0 or 1 makes the tap do nothing.
    entry->mFileStatus = 0;
    postTaped(entry, 0);
    // Must come before showFailedView, since both work on the shared mark view and hiding last
    // would remove the failed mark.
    hideSelectedImage();
    if (mModel == AlbumGridModeBackup) {
      if (status == PhotoStatusFailed)
        showFailedView();
      else
        showNormalView();
    }
  } else if (entry->mFileStatus == 0) {
    entry->mFileStatus = 1;
    postTaped(entry, 1);
    // In avatar mode the choice is only announced; the tile draws no mark for it.
    if (mModel == AlbumGridModeAvatar) return;
    hideNormalView();
    showSelectedImage();
  }
}

// ----- uploads

void UIImageViewAdditions::uploadProgressWithProgress(float percent, int32_t status) {
  if (mModel != AlbumGridModeBackup) return;
  auto entry = fileInfo();
  if (!entry || !entry->mFileItem) return;
  // The photo's own status is looked at first. The reported status matters only when the photo is
  // not queued, backed up or failed.
  switch (entry->mFileItem->mStatus) {
    case PhotoStatusQueued:
      hideNormalView();
      showSelectedImage();
      return;
    case PhotoStatusBackedUp:
      hideProgressView();
      showSyncImage();
      return;
    case PhotoStatusFailed:
      // Deselected, so the next tap selects the photo again instead of clearing a selection.
      entry->mFileStatus = 0;
      hideProgressView();
      showFailedView();
      return;
    default:
      break;
  }
  if (status == UploadStatusDeleted) {
    hideProgressView();
    hideSelectedImage();
    entry->mFileStatus = 0;
    showNormalView();
  } else if (entry->mFileItem->mStatus == PhotoStatusUploading) {
    entry->mFileStatus = 0;
    hideNormalView();
    hideSelectedImage();
    showProgressView();
    // Reports count to 100 and the bar to 1, so 45 becomes 0.45. The bar has to be shown first,
    // because setProgress does nothing without one.
    setProgress(percent / 100.0);
  }
}

std::string UIImageViewAdditions::describe() const {
  std::string line = ImageView::describe();
  const std::string indicator = indicatorImageName();
  if (!indicator.empty()) line += " mark=" + indicator;
  if (mProgressView) line += " progress=" + std::to_string(mProgressView->progress());
  if (mNormalView) line += " veil";
  return line;
}

}  // namespace tw
