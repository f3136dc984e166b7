/*
 * Loads one file into a zoomable page and keeps the picture fitted and centred. displayImagePath
 * clears the page and then takes one of two routes: a GIF goes to the decoder, which answers
 * through GifFrameArrayRet or GifHasNoAnimation, and anything else goes to loadPicture. Large
 * pictures and animations end in adjustImageViewWithImageSize, which applies fitPicture and asks
 * for a layout; layoutSubviews then centres the view. imageView_ is the picture now shown and also
 * decides which late answers still count.
 */
#include "app/album/WTImageAlbumCell.h"

#include <algorithm>
#include <cmath>

#include "app/shell/BPSystem.h"
#include "common/TWFileUtility.h"
#include "media/ImageProbe.h"
#include "ui/ViewController.h"

namespace tw {

using namespace ui;

std::optional<WTImageAlbumCell::Fit> WTImageAlbumCell::fitPicture(Size viewSize, Size picture) {
  // A damaged file can claim a side of 0; there is nothing to fit then.
  if (!(picture.width > 0) || !(picture.height > 0) || !(viewSize.width > 0) ||
      !(viewSize.height > 0)) {
    return std::nullopt;
  }
  Fit fit;
  fit.showsVerticalScrollIndicator = picture.height / picture.width >= 2;
  const double widthRatio = viewSize.width / picture.width;
  const double heightRatio = viewSize.height / picture.height;
  const double scale = std::min(widthRatio, 1.0);
  fit.maximumZoom = std::max(std::max(widthRatio, heightRatio) / scale, kLeastMaximumZoom);
  fit.minimumZoom = 1;
  fit.frame = {0, 0, picture.width * scale, picture.height * scale};
  fit.contentSize = {picture.width * scale, picture.height * scale};
  return fit;
}

Rect WTImageAlbumCell::largeImageFrame(int orientation, bool tablet, Rect pageBounds) {
  if (tablet) return pageBounds;
  if (orientation == 1 || orientation == 2) return {0, 0, 320, 460};
  return {0, 0, 480, 300};
}

std::shared_ptr<WTImageAlbumCell> WTImageAlbumCell::create(Rect frame, bool isForDocPreview) {
  auto cell = std::make_shared<WTImageAlbumCell>(frame, isForDocPreview);
  // The cell is its own scroll delegate. This cannot be done in the constructor, since a weak
  // reference to the cell needs the shared_ptr that make_shared returns.
  cell->setDelegate(weakAs<ScrollViewDelegate>(cell.get()));
  return cell;
}

WTImageAlbumCell::WTImageAlbumCell(Rect frame, bool isForDocPreview)
    : ScrollView(frame), isForDocPreview_(isForDocPreview) {
  setMinimumZoomScale(kInitialMinimumZoom);
  setMaximumZoomScale(kInitialMaximumZoom);
  bouncesZoom = true;
  decelerationRate = kDecelerationFast;
  showsHorizontalScrollIndicator = false;
  showsVerticalScrollIndicator = false;
  setAutoresizesSubviews(true);
}

WTImageAlbumCell::~WTImageAlbumCell() { stopDecoder(); }

void WTImageAlbumCell::stopDecoder() {
  if (!decode_) return;
  decode_->stopDecode();
  decode_.reset();
}

void WTImageAlbumCell::clear() {
  if (imageView_) {
    // Detached first, so that a picture finished later is not reported to a page that has moved
    // on.
    if (auto* large = dynamic_cast<BoxLargeImageView2*>(imageView_.get())) large->setDelegate({});
    imageView_->removeFromSuperview();
    imageView_.reset();
  }
  stopDecoder();
}

void WTImageAlbumCell::displayImagePath(const std::string& path, Size size) {
  imagePath_ = path;
  imageSize_ = size;
  if (path.empty()) return;
  clear();
  // A reused page may still carry the zoom, limits and content size of its last picture; they go
  // back to the starting values until a new fit sets them.
  setZoomScale(1);
  setMinimumZoomScale(kInitialMinimumZoom);
  setMaximumZoomScale(kInitialMaximumZoom);
  setContentSize({});

  if (TWFileUtility::detectFileType(path) == TWFileType::Gif) {
    if (!TWFileUtility::isFileExist(path)) return;
    decode_ = WTGifDecode::create();
    decode_->getAnimationForGifAtUrl(path, weakAs<GifDecodeDelegate>(this));
    if (auto delegate = imageDelegate_.lock()) delegate->beginDecodeGif();
    return;
  }
  loadPicture();
}

void WTImageAlbumCell::loadPicture() {
  // Walks a copy of the list, because removing a subview changes the page's own list.
  for (auto& subview : std::vector<std::shared_ptr<View>>(subviews()))
    subview->removeFromSuperview();
  // Only the header is read here: the pixels are decoded by the large-image view on its worker,
  // within the budget.
  auto info = media::ImageProbe::probeFile(imagePath_);
  if (!info) return;
  // The product is taken in 64 bits: in 32 bits 65536 x 65536 would wrap to 0 and look like a
  // picture without area.
  if (info->width * uint64_t{info->height} < 1 || isForDocPreview_) {
    auto image = Image::fromFile(imagePath_);
    if (!image) return;
    showStill(image);
    return;
  }
  // The page is a scroll view, so the origin of its bounds moves with the content offset; just the
  // size is passed on.
  const Rect frame = largeImageFrame(orientationKeeper, BPSystem::isIpadDevice(),
                                     Rect{0, 0, bounds().width, bounds().height});
  auto large = std::make_shared<BoxLargeImageView2>(frame, imagePath_);
  large->setBudgetMB(budgetMB);
  large->setDelegate(weakAs<BoxLargeImageView2Delegate>(this));
  large->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  // Must be set before the view reports its picture, since boxLargeImageViewDidLoadImage ignores
  // any view other than imageView_.
  imageView_ = large;
  addSubview(large);
}

// A plain picture view of the page's picture size, centred.
void WTImageAlbumCell::showStill(const ImagePtr& image) {
  auto view = ImageView::create(
      {(bounds().width - imageSize_.width) / 2, (bounds().height - imageSize_.height) / 2,
       imageSize_.width, imageSize_.height},
      image);
  Size picture = image->size();
  // Larger than the page's picture size on either side means shrink to fit; otherwise the picture
  // keeps its own size. No fit follows on this route, so the zoom limits stay at 0.5 and 2.
  view->setContentMode(picture.width > imageSize_.width || picture.height > imageSize_.height
                           ? ContentMode::kScaleAspectFit
                           : ContentMode::kCenter);
  imageView_ = view;
  addSubview(view);
}

void WTImageAlbumCell::boxLargeImageViewDidLoadImage(BoxLargeImageView2& view,
                                                     const ImagePtr& image) {
  // Drops an answer from a view that has since been replaced.
  if (&view != imageView_.get() || !image) return;
  adjustImageViewWithImageSize(image->size());
}

void WTImageAlbumCell::GifFrameArrayRet(const std::vector<ImagePtr>& frames, double totalSeconds) {
  if (frames.empty() || !frames.front()) return;
  decode_.reset();
  if (imageView_) {
    imageView_->removeFromSuperview();
    imageView_.reset();
  }
  const Size first = frames.front()->size();
  auto view = ImageView::create({(bounds().width - first.width) / 2,
                                 (bounds().height - first.height) / 2, first.width, first.height});
  view->setAnimationImages(frames);
  view->setContentMode(first.width > view->frame().width || first.height > view->frame().height
                           ? ContentMode::kScaleAspectFit
                           : ContentMode::kCenter);
  view->setAnimationDuration(totalSeconds);
  view->startAnimating();
  view->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  imageView_ = view;
  addSubview(view);
  // The view already has the first frame's size, so both ratios are 1: the animation keeps its own
  // size and gets a zoom range of 1 to 5.
  adjustImageViewWithImageSize(first);
  if (auto delegate = imageDelegate_.lock()) delegate->endDecodeGif();
}

void WTImageAlbumCell::GifHasNoAnimation() {
  // A still GIF (or one whose frames do not decode as an animation) is shown as a picture.
  decode_.reset();
  loadPicture();
  if (auto delegate = imageDelegate_.lock()) delegate->endDecodeGif();
}

void WTImageAlbumCell::adjustImageViewWithImageSize(Size size) {
  if (!imageView_) return;
  // The fit is measured against the picture view's present frame, not the page. When nothing can
  // be fitted, frame and zoom limits stay as they were.
  auto fit = fitPicture(imageView_->frame().size(), size);
  if (!fit) return;
  showsVerticalScrollIndicator = fit->showsVerticalScrollIndicator;
  setMaximumZoomScale(fit->maximumZoom);
  setMinimumZoomScale(fit->minimumZoom);
  imageView_->setFrame(fit->frame);
  setContentSize(fit->contentSize);
  setNeedsLayout();
}

void WTImageAlbumCell::layoutSubviews() {
  ScrollView::layoutSubviews();
  if (!imageView_) return;
  Rect frame = imageView_->frame();
  const Size page = bounds().size();
  // A side shorter than the page is centred: a 240-point height on a 460-point page gives y = 110.
  // A longer side starts at 0, so that scrolling can reach its whole length.
  frame.x = page.width > frame.width ? (page.width - frame.width) / 2 : 0;
  frame.y = page.height > frame.height ? (page.height - frame.height) / 2 : 0;
  imageView_->setFrame(frame);
}

void WTImageAlbumCell::willBeginZooming(ScrollView&, View*) {
  if (auto delegate = imageDelegate_.lock()) delegate->imageCellWillBeginZooming(*this);
}

void WTImageAlbumCell::didEndZooming(ScrollView&, View*, double scale) {
  imageScale_ *= scale;
  if (auto delegate = imageDelegate_.lock()) delegate->imageCellDidEndZooming(*this);
}

}  // namespace tw
