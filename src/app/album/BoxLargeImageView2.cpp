/*
 * Starts a downsizing worker when the view enters a parent, and draws the result from a copy made
 * at screen size. The worker answers through callbacks that hold the view weakly, and loaded()
 * clears downsizer_, which doubles as the mark of a running load. Drawing depends only on the
 * image now displayed, so preview and final picture take the same path.
 */
#include "app/album/BoxLargeImageView2.h"

#include <cmath>

#include "rt/Log.h"
#include "ui/MainThread.h"
#include "ui/render/GraphicsContext.h"

namespace tw {

using namespace ui;

BoxLargeImageView2::BoxLargeImageView2(Rect frame)
    : ImageView(frame), budgetMB_(getDestImageSizeMB()) {}

BoxLargeImageView2::BoxLargeImageView2(Rect frame, std::string imagePath)
    : ImageView(frame), imagePath_(std::move(imagePath)), budgetMB_(getDestImageSizeMB()) {
  rt::logf("image:%s", imagePath_.c_str());
}

BoxLargeImageView2::~BoxLargeImageView2() {
  delegate_.reset();
  cancelLoadLargeImage();
}

void BoxLargeImageView2::willMoveToSuperview(View* newSuperview) {
  ImageView::willMoveToSuperview(newSuperview);
  if (newSuperview) {
    beginLoadLargeImage();
  } else {
    cancelLoadLargeImage();
  }
}

void BoxLargeImageView2::beginLoadLargeImage() {
  if (imagePath_.empty() || downsizer_) return;
  std::weak_ptr<View> weak = weak_from_this();
  downsizer_ = LargeImageDownsizer::startPictures(
      imagePath_, budgetMB_, mainLoopShared(),
      [weak](ImagePtr picture) {
        if (auto self = weak.lock()) static_cast<BoxLargeImageView2&>(*self).loaded(picture);
      },
      [weak](ImagePtr preview) {
        if (auto self = weak.lock()) static_cast<BoxLargeImageView2&>(*self).showPreview(preview);
      });
}

void BoxLargeImageView2::cancelLoadLargeImage() {
  if (!downsizer_) return;
  downsizer_->cancel();
  downsizer_.reset();
}

void BoxLargeImageView2::showPreview(ImagePtr preview) {
  // Drawn at the result's size in points, fitted into the view until the result is fitted.
  setImage(std::move(preview));
  setContentMode(ContentMode::kScaleAspectFit);
}

void BoxLargeImageView2::loaded(ImagePtr image) {
  // Cleared before the null test, so a failed load also ends isLoading() and a later
  // beginLoadLargeImage() can start afresh.
  downsizer_.reset();
  // A file that is missing or does not decode leaves the view empty and tells nobody.
  if (!image) return;
  setImage(image);
  setContentMode(ContentMode::kScaleToFill);
  if (auto delegate = delegate_.lock()) delegate->boxLargeImageViewDidLoadImage(*this, image);
}

void BoxLargeImageView2::draw(GraphicsContext& context, Rect rect) {
  ImagePtr image = displayedImage();
  if (!image || image->isPlaceholder()) {
    scaled_.reset();
    ImageView::draw(context, rect);
    return;
  }
  // The placed size is in points and the copy's in pixels: a 4000x3000 picture fitted into a
  // 400x400 view is placed at 400x300, so at two pixels per point the copy is 800x600.
  const Rect placed = contentRect(image->size(), bounds(), contentMode());
  const auto device = context.deviceSize(placed.size());
  const auto width = device ? uint32_t(std::lround(device->width)) : 0;
  const auto height = device ? uint32_t(std::lround(device->height)) : 0;
  // Only a picture shown smaller than it is costs the filter; a larger view (zoomed in) draws
  // it as it is.
  if (width == 0 || height == 0 || width >= image->pixelWidth() || height >= image->pixelHeight()) {
    scaled_.reset();
    ImageView::draw(context, rect);
    return;
  }
  // The source is held weakly, so the kept copy does not keep the full picture alive. A freed
  // source locks to null and cannot match a new picture, even one at the same address.
  if (!scaled_ || scaledFrom_.lock() != image || scaled_->pixelWidth() != width ||
      scaled_->pixelHeight() != height) {
    scaled_ = image->scaledCopy(width, height);
    scaledFrom_ = image;
  }
  if (!scaled_) {
    ImageView::draw(context, rect);
    return;
  }
  // The placed rectangle already accounts for the content mode, so the copy simply fills it.
  context.drawImage(*scaled_, placed, ContentMode::kScaleToFill);
}

std::string BoxLargeImageView2::describe() const {
  return ImageView::describe() + (isLoading() ? " loading" : "");
}

}  // namespace tw
