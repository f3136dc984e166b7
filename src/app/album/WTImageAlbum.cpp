/*
 * Lays equally wide pages side by side in a paging scroll view and keeps cells in place just for
 * the pages that meet its bounds. setImageList forces the view to load, replaces the list and
 * scrolls to the start page; after that each scroll reaches tilePages through didScroll. tilePages
 * moves cells between visiblePages_ and recycledPages_, and configurePage places a cell and has it
 * load its file. Zoom callbacks from the cells switch the album's tap flag off and on.
 */
#include "app/album/WTImageAlbum.h"

#include <cmath>

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "ui/Button.h"
#include "ui/GestureRecognizer.h"
#include "ui/Image.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

// With bounds and pages 320 wide, an offset of 320 gives floor(320/320) = 1 and floor(639/320) =
// 1, so one page; an offset of 100 gives 0 and floor(419/320) = 1, so two. Taking 1 from the right
// edge keeps out a page that is merely touched. The clamps cover scrolling past either end.
std::pair<int64_t, int64_t> WTImageAlbum::visiblePageRange(Rect bounds, double width,
                                                           uint32_t count) {
  if (count == 0 || !(width > 0)) return {0, -1};
  int64_t first = int64_t(std::floor(bounds.minX() / width));
  int64_t last = int64_t(std::floor((bounds.maxX() - 1) / width));
  first = std::max<int64_t>(first, 0);
  last = std::min<int64_t>(last, int64_t(count) - 1);
  return {first, last};
}

WTImageAlbum::WTImageAlbum(Rect frame) : albumFrame_(frame) { slideOrientation_ = 1; }

WTImageAlbum::~WTImageAlbum() {
  // Pages stop their decoders and large-image workers as they go.
  if (pagingScrollView_) pagingScrollView_->setDelegate({});
}

void WTImageAlbum::loadView() {
  TwoLayerViewController::loadView();
  // The paging area takes the album's size; pages follow one another without a gap.
  pagingScrollView_ =
      std::make_shared<ScrollView>(Rect{0, 0, albumFrame_.width, albumFrame_.height});
  pagingScrollView_->setPagingEnabled(true);
  pagingScrollView_->showsHorizontalScrollIndicator = false;
  pagingScrollView_->showsVerticalScrollIndicator = false;
  pagingScrollView_->setClipsToBounds(true);
  contentLayerView->addSubview(pagingScrollView_);
}

void WTImageAlbum::viewDidLoad() {
  // The delegate needs the album owned by a shared_ptr, which it is once it can be shown.
  pagingScrollView_->setDelegate(weakAs<ScrollViewDelegate>(this));
  std::weak_ptr<ViewController> weak = weak_from_this();
  // The action holds the album weakly: a shared_ptr here would let the album's own view tree keep
  // the album alive.
  addTitleLayerBackButton(*this, titleLayerButtonY(*this), [weak] {
    if (auto self = weak.lock()) static_cast<WTImageAlbum&>(*self).exit();
  });
  TwoLayerViewController::viewDidLoad();
  curIndex_ = 0;
  responsTapAction_ = true;
  setBackgroundColor(Color::black());
  orientationKeeper_ = kUprightOrientation;
}

void WTImageAlbum::setImageList(const std::vector<std::string>& list, size_t index) {
  if (index >= list.size()) return;
  // Makes sure the view is loaded; until loadView has run, pagingScrollView_ is null and the lines
  // below would fail.
  view();
  {
    // Cells of the old list are dropped rather than reused. The lock must end with this block,
    // because tilePages takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(pagesLock_);
    for (auto& page : visiblePages_) page->removeFromSuperview();
    visiblePages_.clear();
    recycledPages_.clear();
  }
  imageLocalPathList_ = list;
  imageCount_ = uint32_t(list.size());
  const double width = pagingScrollView_->bounds().width;
  pagingScrollView_->setContentSize({width * imageCount_, 0});
  curIndex_ = index;
  pagingScrollView_->setContentOffset({width * double(index), 0});
  tilePages();
}

void WTImageAlbum::setBackgroundColor(Color color) {
  // The view's real colour is compared as well: bgColor_ starts out black, so a test of bgColor_
  // alone would skip the first black set by viewDidLoad.
  if (color == bgColor_ && isViewLoaded() && view().backgroundColor() == color) return;
  bgColor_ = color;
  view().setBackgroundColor(color);
  if (!pagingScrollView_) return;
  if (contentLayerView) contentLayerView->setBackgroundColor(color);
  if (contentLayerViewBkg) contentLayerViewBkg->setHidden(color.a > 0);
  pagingScrollView_->setBackgroundColor(color);
  for (auto& page : visiblePages_) page->setBackgroundColor(color);
  for (auto& page : recycledPages_) page->setBackgroundColor(color);
}

void WTImageAlbum::exit() {
  auto* nav = WTUIManager::mainNavigationController();
  if (nav && nav->topViewController() == this) nav->popViewController(true);
}

std::vector<WTImageAlbumCell*> WTImageAlbum::visiblePages() const {
  std::vector<WTImageAlbumCell*> pages;
  for (auto& page : visiblePages_) pages.push_back(page.get());
  // The set orders its cells by pointer, so page order has to be made here.
  std::sort(pages.begin(), pages.end(), [](auto* a, auto* b) { return a->index < b->index; });
  return pages;
}

void WTImageAlbum::tilePages() {
  if (!pagingScrollView_ || imageCount_ == 0) return;
  const double width = pagingScrollView_->bounds().width;
  auto [first, last] = visiblePageRange(pagingScrollView_->bounds(), width, imageCount_);
  {
    std::lock_guard<std::mutex> lock(pagesLock_);
    for (auto it = visiblePages_.begin(); it != visiblePages_.end();) {
      if (int64_t((*it)->index) < first || int64_t((*it)->index) > last) {
        recycledPages_.insert(*it);
        (*it)->removeFromSuperview();
        it = visiblePages_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Pages already in place are left alone, so repeated calls during a scroll load nothing twice.
  // Both branches set curIndex_ in ascending order: with pages 2 and 3 in view it ends at 3.
  for (int64_t index = first; index <= last; ++index) {
    bool shown = false;
    for (auto& page : visiblePages_) {
      if (page->index == uint32_t(index)) {
        curIndex_ = size_t(index);
        shown = true;
        break;
      }
    }
    if (shown) continue;
    std::shared_ptr<WTImageAlbumCell> page;
    if (!recycledPages_.empty()) {
      page = *recycledPages_.begin();
      recycledPages_.erase(recycledPages_.begin());
    } else {
      page = WTImageAlbumCell::create({0, 0, imageSize_.width, imageSize_.height}, false);
      page->setImageDelegate(weakAs<WTImageAlbumCellDelegate>(this));
    }
    page->setBackgroundColor(bgColor_);
    // Orientation and budget go in before configurePage, because the load it starts reads them.
    page->orientationKeeper = orientationKeeper_;
    page->budgetMB = budgetMB_;
    configurePage(*page, size_t(index));
    curIndex_ = size_t(index);
    pagingScrollView_->addSubview(page);
    visiblePages_.insert(page);
  }
}

void WTImageAlbum::configurePage(WTImageAlbumCell& page, size_t index) {
  page.index = uint32_t(index);
  const Rect area = pagingScrollView_->bounds();
  page.setFrame({area.width * double(index), area.y, area.width, area.height});
  page.displayImagePath(imageLocalPathList_[index], imageSize_);
  // A reused cell may still be scrolled to where its previous picture was left.
  page.setContentOffset({0, 0});
}

}  // namespace tw
