// One page of the image album: a zoomable scroll view that loads its file, an animated GIF
// through the GIF decoder and any other picture through the large-image view, and fits the
// picture to the page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/album/BoxLargeImageView2.h"
#include "app/album/WTGifDecode.h"
#include "ui/ImageView.h"
#include "ui/ScrollView.h"

namespace tw {

class WTImageAlbumCell;

// Not owned by the page. Every operation is optional.
class WTImageAlbumCellDelegate {
 public:
  virtual ~WTImageAlbumCellDelegate() = default;
  virtual void imageCellWillBeginZooming(WTImageAlbumCell&) {}
  virtual void imageCellDidEndZooming(WTImageAlbumCell&) {}
  virtual void beginDecodeGif() {}
  virtual void endDecodeGif() {}
};

class WTImageAlbumCell : public ui::ScrollView,
                         public ui::ScrollViewDelegate,
                         public BoxLargeImageView2Delegate,
                         public GifDecodeDelegate {
 public:
  // Until a picture is fitted.
  static constexpr double kInitialMinimumZoom = 0.5;
  static constexpr double kInitialMaximumZoom = 2.0;
  // A fitted picture may always be zoomed at least this far.
  static constexpr double kLeastMaximumZoom = 5;

  // How a picture of a size is fitted into a picture view of another.
  struct Fit {
    ui::Rect frame;  // of the picture view, at the page's origin
    ui::Size contentSize;
    double minimumZoom = 1;
    double maximumZoom = kLeastMaximumZoom;
    bool showsVerticalScrollIndicator = false;
  };
  // nullopt for a picture or a view without area: nothing is fitted.
  static std::optional<Fit> fitPicture(ui::Size viewSize, ui::Size picture);

  // The frame of the large-image view in a page: the page's bounds on a tablet; on a phone
  // 320 x 460 upright (orientation 1 or 2) and 480 x 300 lying (any other).
  static ui::Rect largeImageFrame(int orientation, bool tablet, ui::Rect pageBounds);

  static std::shared_ptr<WTImageAlbumCell> create(ui::Rect frame, bool isForDocPreview = false);
  WTImageAlbumCell(ui::Rect frame, bool isForDocPreview);
  ~WTImageAlbumCell() override;
  const char* className() const override { return "WTImageAlbumCell"; }

  // Clears the page and loads the file at `path`; an empty path leaves the page as it is.
  void displayImagePath(const std::string& path, ui::Size size);
  void adjustImageViewWithImageSize(ui::Size size);

  uint32_t index = 0;
  int orientationKeeper = 1;
  // Large pictures are downsized to this budget; the device's unless set.
  int budgetMB = BoxLargeImageView2::getDestImageSizeMB();
  void setImageDelegate(std::weak_ptr<WTImageAlbumCellDelegate> delegate) {
    imageDelegate_ = std::move(delegate);
  }
  const std::string& imagePath() const { return imagePath_; }
  ui::View* imageView() const { return imageView_.get(); }
  WTGifDecode* decoder() const { return decode_.get(); }
  double imageScale() const { return imageScale_; }
  bool isForDocPreview() const { return isForDocPreview_; }

  // ScrollViewDelegate
  ui::View* viewForZooming(ui::ScrollView&) override { return imageView_.get(); }
  void willBeginZooming(ui::ScrollView&, ui::View* view) override;
  void didEndZooming(ui::ScrollView&, ui::View* view, double scale) override;
  // BoxLargeImageView2Delegate
  void boxLargeImageViewDidLoadImage(BoxLargeImageView2& view, const ui::ImagePtr& image) override;
  // GifDecodeDelegate
  void GifFrameArrayRet(const std::vector<ui::ImagePtr>& frames, double totalSeconds) override;
  void GifHasNoAnimation() override;

 protected:
  void layoutSubviews() override;

 private:
  void clear();
  void stopDecoder();
  void loadPicture();
  void showStill(const ui::ImagePtr& image);

  std::shared_ptr<ui::View> imageView_;
  std::string imagePath_;
  ui::Size imageSize_;
  double imageScale_ = 1;
  std::shared_ptr<WTGifDecode> decode_;
  std::weak_ptr<WTImageAlbumCellDelegate> imageDelegate_;
  const bool isForDocPreview_;
};

}  // namespace tw
