/*
 * Ties a LargeImageDownsizer to the view's place in the view tree. Entering a parent starts it and
 * leaving cancels it; in between, previews replace one another until the final picture arrives.
 * downsizer_ is both the handle for cancelling and the sign that a load is running.
 */
#include "app/album/BoxLargeImageView2.h"

#include "rt/Log.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

BoxLargeImageView2::BoxLargeImageView2(Rect frame)
    : ImageView(frame), budgetMB_(getDestImageSizeMB()) {}

BoxLargeImageView2::BoxLargeImageView2(Rect frame, std::string imagePath)
    : ImageView(frame), imagePath_(std::move(imagePath)), budgetMB_(getDestImageSizeMB()) {
  rt::logf("image:%s", imagePath_.c_str());
}

BoxLargeImageView2::~BoxLargeImageView2() {
  // Dropped before the cancel, so nothing can be reported to the delegate from a view being
  // destroyed.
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
  // A running load is kept, so moving straight to another parent does not start a second one.
  if (imagePath_.empty() || downsizer_) return;
  // The callbacks hold the view weakly: a load does not keep it alive, and a result that comes
  // after it is freed is dropped.
  std::weak_ptr<View> weak = weak_from_this();
  LargeImageDownsizer::Observers observers;
  observers.onProgress = [weak](media::Bitmap preview) {
    if (auto self = weak.lock())
      static_cast<BoxLargeImageView2&>(*self).showPreview(std::move(preview));
  };
  downsizer_ = LargeImageDownsizer::start(
      imagePath_, budgetMB_, mainLoopShared(),
      [weak](std::optional<media::Bitmap> picture) {
        if (auto self = weak.lock())
          static_cast<BoxLargeImageView2&>(*self).loaded(std::move(picture));
      },
      std::move(observers));
}

void BoxLargeImageView2::cancelLoadLargeImage() {
  if (!downsizer_) return;
  downsizer_->cancel();
  downsizer_.reset();
}

void BoxLargeImageView2::showPreview(media::Bitmap preview) {
  // Drawn at the result's size in points, fitted into the view until the result is fitted.
  setImage(Image::fromBitmap(std::move(preview), 1.0 / LargeImageDownsizer::kPreviewDivisor));
  setContentMode(ContentMode::kScaleAspectFit);
}

void BoxLargeImageView2::loaded(std::optional<media::Bitmap> picture) {
  // Cleared before anything else, so isLoading() is already false when the delegate is called and
  // a failed load can be started again.
  downsizer_.reset();
  // A file that is missing or does not decode leaves the view empty and tells nobody.
  if (!picture) return;
  ImagePtr image = Image::fromBitmap(std::move(*picture));
  setImage(image);
  setContentMode(ContentMode::kScaleToFill);
  if (auto delegate = delegate_.lock()) delegate->boxLargeImageViewDidLoadImage(*this, image);
}

std::string BoxLargeImageView2::describe() const {
  return ImageView::describe() + (isLoading() ? " loading" : "");
}

}  // namespace tw
