// The image viewer: a screen that pages horizontally through a list of local image files, one
// zoomable page each. Only the pages on screen exist; pages that scroll away are reused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/album/WTImageAlbumCell.h"
#include "app/shell/TwoLayerViewController.h"
#include "ui/Color.h"
#include "ui/ScrollView.h"

namespace tw {

class WTImageAlbum : public TwoLayerViewController,
                     public ui::ScrollViewDelegate,
                     public WTImageAlbumCellDelegate {
 public:
  // The frame both openers give.
  static ui::Rect defaultFrame() { return {0, 0, 320, 416}; }
  // The interface orientation handed to the pages: upright, the only way this screen stands.
  static constexpr int kUprightOrientation = 1;

  // The first and last page index that meet `bounds` of a paging area whose pages are `width`
  // wide; first > last when there is no page to show.
  static std::pair<int64_t, int64_t> visiblePageRange(ui::Rect bounds, double width,
                                                      uint32_t count);

  explicit WTImageAlbum(ui::Rect frame = defaultFrame());
  ~WTImageAlbum() override;
  const char* className() const override { return "WTImageAlbum"; }

  void loadView() override;
  void viewDidLoad() override;

  // Shows the list from page `index`; nothing when the index is not below the list's size.
  void setImageList(const std::vector<std::string>& list, size_t index);
  // The album's, the paging area's and every page's background.
  void setBackgroundColor(ui::Color color);
  // The back button: pops the album when it is the top screen.
  void exit();

  // Pages made from now on downsize large pictures to this budget; the device's unless set.
  void setBudgetMB(int budgetMB) { budgetMB_ = budgetMB; }

  ui::ScrollView* pagingScrollView() const { return pagingScrollView_.get(); }
  const std::vector<std::string>& imageLocalPathList() const { return imageLocalPathList_; }
  uint32_t imageCount() const { return imageCount_; }
  size_t curIndex() const { return curIndex_; }
  bool respondsToTap() const { return responsTapAction_; }
  int orientationKeeper() const { return orientationKeeper_; }
  // The pages on screen, by index.
  std::vector<WTImageAlbumCell*> visiblePages() const;
  size_t recycledPageCount() const { return recycledPages_.size(); }

  // ScrollViewDelegate (the paging area)
  void didScroll(ui::ScrollView&) override { tilePages(); }
  // WTImageAlbumCellDelegate
  void imageCellWillBeginZooming(WTImageAlbumCell&) override { responsTapAction_ = false; }
  void imageCellDidEndZooming(WTImageAlbumCell&) override { responsTapAction_ = true; }

 private:
  void tilePages();
  void configurePage(WTImageAlbumCell& page, size_t index);

  ui::Rect albumFrame_;
  std::shared_ptr<ui::ScrollView> pagingScrollView_;
  std::set<std::shared_ptr<WTImageAlbumCell>> recycledPages_;
  std::set<std::shared_ptr<WTImageAlbumCell>> visiblePages_;
  std::mutex pagesLock_;
  std::vector<std::string> imageLocalPathList_;
  uint32_t imageCount_ = 0;
  size_t curIndex_ = 0;
  int slideOrientation_ = 1;
  ui::Color bgColor_ = ui::Color::black();
  int orientationKeeper_ = kUprightOrientation;
  bool responsTapAction_ = true;
  ui::Size imageSize_;
  int budgetMB_ = BoxLargeImageView2::getDestImageSizeMB();
};

}  // namespace tw
