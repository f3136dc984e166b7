// The cover over the whole screen (title bar included) while chosen photos are exported: a
// spinner and the counter "n/total". It takes every touch, and goes when the export ends.
#pragma once

#include <memory>

#include "app/album/AlbumBackupCoverViewDelegate.h"
#include "app/album/LocalAlbumDelegate.h"
#include "ui/ActivityIndicatorView.h"
#include "ui/Label.h"
#include "ui/View.h"

namespace tw {

class AlbumBackupCoverView : public ui::View, public LocalAlbumDelegate {
 public:
  static constexpr const char* kPreparingText = "正在准备文件,请稍后";

  explicit AlbumBackupCoverView(ui::Rect frame);
  static std::shared_ptr<AlbumBackupCoverView> create(ui::Rect frame);
  const char* className() const override { return "AlbumBackupCoverView"; }

  void setDelegate(std::weak_ptr<AlbumBackupCoverViewDelegate> delegate) {
    mDelegate = std::move(delegate);
  }
  ui::Label* counterLabel() const { return mLabel.get(); }
  ui::ActivityIndicatorView* activityIndicator() const { return mActivityIndicatorView.get(); }

  // Shows "index + 1/total"; once index + 1 is past the total, stops, leaves the screen and
  // tells the delegate.
  void currentFileIndex(int32_t index, int32_t total) override;

 private:
  std::weak_ptr<AlbumBackupCoverViewDelegate> mDelegate;
  std::shared_ptr<ui::Label> mLabel;
  std::shared_ptr<ui::ActivityIndicatorView> mActivityIndicatorView;
};

}  // namespace tw
