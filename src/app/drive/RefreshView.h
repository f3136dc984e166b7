// The pull-down header above the drive list: pulled past 50 points and let go, it asks its
// delegate to reload, and spins until stopLoading(); it then shows when the pull happened.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "ui/ActivityIndicatorView.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ScrollView.h"
#include "ui/View.h"

namespace tw {

class RefreshViewDelegate {
 public:
  virtual ~RefreshViewDelegate() = default;
  virtual void refreshViewDidCallBack() = 0;
};

class RefreshView : public ui::View {
 public:
  static constexpr double kHeight = 50;
  static constexpr const char* kTimeFormat = "上次更新时间：%@";

  explicit RefreshView(ui::Rect frame = {0, -kHeight, 320, kHeight});
  const char* className() const override { return "RefreshView"; }

  // The scroll view it sits in (not owned) and whom it tells (not owned).
  void setupWithOwner(ui::ScrollView* owner, std::weak_ptr<RefreshViewDelegate> delegate);

  void scrollViewWillBeginDragging(ui::ScrollView& view);
  void scrollViewDidScroll(ui::ScrollView& view);
  void scrollViewDidEndDragging(ui::ScrollView& view);
  void startLoading();
  void stopLoading();

  bool loading() const { return isLoading; }
  ui::ImageView* arrow() const { return refreshArrowImageView.get(); }
  ui::ImageView* statusPicture() const { return refreshStatusImageView.get(); }
  ui::Label* timeLabel() const { return refreshLastUpdatedTimeLabel.get(); }
  ui::ActivityIndicatorView* spinner() const { return refreshIndicator.get(); }

  // A date as the phone describes it, "YYYY-MM-DD HH:MM:SS +0000", of the seconds since 1970.
  static std::string describeDate(std::time_t seconds);
  // Now, shifted by the local time zone's offset from GMT (so its description reads local).
  static std::time_t localNow();

 private:
  std::shared_ptr<ui::ImageView> refreshArrowImageView;
  std::shared_ptr<ui::ImageView> refreshStatusImageView;
  std::shared_ptr<ui::Label> refreshLastUpdatedTimeLabel;
  std::shared_ptr<ui::ActivityIndicatorView> refreshIndicator;
  ui::ScrollView* owner = nullptr;
  bool isLoading = false;
  std::optional<std::time_t> lastUpdateDate;
  std::weak_ptr<RefreshViewDelegate> delegate;
};

}  // namespace tw
