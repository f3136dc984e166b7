// The first-launch tour: three pages with page dots; dragging the last page more than 50
// points to the left closes it half a second later. It has no close button.
#pragma once

#include <memory>

#include "ui/PageControl.h"
#include "ui/ScrollView.h"
#include "ui/View.h"

namespace tw {

class ProductGuideView : public ui::View, public ui::ScrollViewDelegate {
 public:
  static constexpr int kPages = 3;
  static constexpr double kPageWidth = 320;
  static constexpr double kExitOffset = 690;  // last page pulled 50 points past its end
  static constexpr double kExitDelay = 0.5;

  // Made by create(): the scroll view's delegate is the tour itself.
  static std::shared_ptr<ProductGuideView> create();
  ProductGuideView();
  const char* className() const override { return "ProductGuideView"; }

  void exit() { removeFromSuperview(); }
  void changePage();

  void didScroll(ui::ScrollView& scrollView) override;
  void didEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;

  ui::ScrollView& scrollView() const { return *mScrollView; }
  ui::PageControl& pageControl() const { return *mPageControl; }

 private:
  void build();

  std::shared_ptr<ui::ScrollView> mScrollView;
  std::shared_ptr<ui::PageControl> mPageControl;
  std::shared_ptr<rt::Timer> exitTimer_;
};

}  // namespace tw
