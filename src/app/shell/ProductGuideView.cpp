/*
 * Builds a paged scroll view with page dots and keeps the two in step: a tap on the dots moves the
 * pages through changePage(), and scrolling moves the dots through didScroll(). A drag that ends
 * far enough past the last page starts a timer that removes the tour.
 */
#include "app/shell/ProductGuideView.h"

#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

std::shared_ptr<ProductGuideView> ProductGuideView::create() {
  auto tour = std::make_shared<ProductGuideView>();
  // Must follow make_shared: build() calls shared_from_this(), which does not work inside the
  // constructor.
  tour->build();
  return tour;
}

ProductGuideView::ProductGuideView() : View(Rect{0, 0, 320, 460}) {
  setBackgroundColor(Color::white());
}

void ProductGuideView::build() {
  mScrollView = std::make_shared<ScrollView>(Rect{0, 0, 320, 460});
  mScrollView->setPagingEnabled(true);
  mScrollView->setContentSize({kPageWidth * kPages, 460});
  mScrollView->showsHorizontalScrollIndicator = false;
  mScrollView->showsVerticalScrollIndicator = false;
  mScrollView->setDelegate(std::static_pointer_cast<ScrollViewDelegate>(
      std::static_pointer_cast<ProductGuideView>(shared_from_this())));
  // Whole names, so that the check of the screens' pictures can find each one.
  static constexpr const char* kPagePictures[kPages] = {"product_guide_1.jpg", "product_guide_2.jpg",
                                                        "product_guide_3.jpg"};
  for (int i = 0; i < kPages; ++i) {
    auto page = ImageView::create({kPageWidth * i, 0, 320, 460}, Image::named(kPagePictures[i]));
    mScrollView->addSubview(page);
  }
  addSubview(mScrollView);

  mPageControl = PageControl::create({130, 420, 60, 20});
  mPageControl->setNumberOfPages(kPages);
  mPageControl->setCurrentPage(0);
  std::weak_ptr<View> weak = shared_from_this();
  mPageControl->addAction(ControlEvent::kValueChanged, [weak] {
    if (auto self = weak.lock()) static_cast<ProductGuideView&>(*self).changePage();
  });
  addSubview(mPageControl);
}

void ProductGuideView::changePage() {
  int page = mPageControl->currentPage();
  if (page <= kPages - 1) mScrollView->setContentOffset({kPageWidth * page, 0}, false);
}

void ProductGuideView::didScroll(ScrollView& scrollView) {
  // The cast drops the fraction, so the dot changes once a page is fully reached: offset 319 gives
  // page 0, 320 gives 1, and 690 still gives 2.
  int page = static_cast<int>(scrollView.contentOffset().x / kPageWidth);
  if (page <= kPages - 1 && page != mPageControl->currentPage()) mPageControl->setCurrentPage(page);
}

void ProductGuideView::didEndDragging(ScrollView& scrollView, bool) {
  // The last page starts at 640, so 690 is the 50-point pull. A timer already set keeps a second
  // drag from starting another.
  if (scrollView.contentOffset().x <= kExitOffset || exitTimer_) return;
  std::weak_ptr<View> weak = shared_from_this();
  exitTimer_ = mainLoop().after(kExitDelay, [weak] {
    if (auto self = weak.lock()) static_cast<ProductGuideView&>(*self).exit();
  });
}

}  // namespace tw
