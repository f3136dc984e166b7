// A tile of the photo grid: the photo's thumbnail with its marks (selected, backed up, failed,
// the upload's progress bar, the dark veil of a photo not chosen for backup), its tap rules per
// grid mode, and the photo's upload reports while it shows the photo.
//
// A tap that changes the selection posts kTapedNotification on the default centre, object
// empty, user info:
//   kFileInfoKey  std::shared_ptr<EdeitFileItem>  the tapped entry
//   kSelectedKey  int                             1 now selected, 0 now not selected
//   kModelKey     int                             the tile's AlbumGridMode
// Observers ignore notifications whose mode is not their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/album/AlbumGridMode.h"
#include "app/album/EdeitFileItem.h"
#include "app/drive/UploadProgressDelegate.h"
#include "ui/ImageView.h"
#include "ui/ProgressView.h"

namespace tw {

namespace plat {
class PhotoLibrary;
}

namespace ui {
class GestureRecognizer;
}

class UIImageViewAdditions : public ui::ImageView, public UPloadProgressDelegate {
 public:
  static constexpr const char* kTapedNotification = "k_Message_UIImage_View_Taped";
  static constexpr const char* kFileInfoKey = "k_FileInfo";
  static constexpr const char* kSelectedKey = "k_Selected";
  static constexpr const char* kModelKey = "k_Model";
  static constexpr const char* kSelectedImage = "syn_selected.png";
  static constexpr const char* kSyncImage = "syn_finished.png";
  static constexpr const char* kFailedImage = "syn_failed.png";

  // The entry is held weakly: the grid's list owns it.
  UIImageViewAdditions(ui::Rect frame, std::shared_ptr<EdeitFileItem> fileInfo, int32_t model);
  static std::shared_ptr<UIImageViewAdditions> create(ui::Rect frame,
                                                      std::shared_ptr<EdeitFileItem> fileInfo,
                                                      int32_t model);
  ~UIImageViewAdditions() override;
  const char* className() const override { return "UIImageViewAdditions"; }

  std::shared_ptr<EdeitFileItem> fileInfo() const { return mFileInfo.lock(); }
  // Shows another entry (or none): the picture goes, and an answer still on its way for the
  // entry before is dropped when it comes.
  void setFileInfo(std::shared_ptr<EdeitFileItem> fileInfo);
  int32_t model() const { return mModel; }

  // Asks the photo library for the entry's thumbnail; the answer becomes the picture only if
  // the tile still shows that photo then. Recent thumbnails come from a small cache at once.
  void getThumail();

  // ----- marks; the selected, backed-up and failed marks share one view
  void showSelectedImage();
  void hideSelectedImage();
  void showSyncImage();
  void hideSyncImage();
  void showFailedView();
  void hideFailedView();
  void showProgressView();
  void hideProgressView();
  void showNormalView();
  void hideNormalView();
  void setProgress(double value);

  // What the tile shows now (tests and the derived screens).
  // The indicator's picture name ("syn_selected" ...), empty when none.
  std::string indicatorImageName() const;
  bool isShowingProgress() const { return mProgressView != nullptr; }
  bool isShowingVeil() const { return mNormalView != nullptr; }
  ui::ProgressView* progressView() const { return mProgressView.get(); }

  // From the photo, after it took the upload's status.
  void uploadProgressWithProgress(float percent, int32_t status) override;

  // The photo library the tiles ask for thumbnails; null: the album manager's.
  static void useLibrary(std::shared_ptr<plat::PhotoLibrary> library);

  std::string describe() const override;

 private:
  void OnImageViewTaped(ui::GestureRecognizer& recognizer);
  void showIndicator(const char* image);
  void postTaped(const std::shared_ptr<EdeitFileItem>& entry, int selected);

  std::weak_ptr<EdeitFileItem> mFileInfo;
  std::shared_ptr<ui::ImageView> mIndicateImageView;
  std::shared_ptr<ui::ProgressView> mProgressView;
  std::shared_ptr<ui::View> mNormalView;
  int32_t mModel;
  // Counts thumbnail requests: an answer carrying an older number is for a photo this tile
  // no longer shows.
  uint64_t thumbnailRequest_ = 0;
};

}  // namespace tw
