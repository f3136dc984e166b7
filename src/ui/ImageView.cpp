/*
 * Keeps a normal picture, a highlighted one and a list of animation pictures, and draws whichever
 * displayedImage() picks. The setters store a value and ask for a redraw. Playback is driven by a
 * repeating timer on the main loop: startAnimating() creates it, step() moves to the next picture,
 * and stopAnimating() drops it. Whether that timer exists is what marks the view as playing.
 */
#include "ui/ImageView.h"

#include "ui/MainThread.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : ImageView(Rect{}) {
  if (image) setFrame({0, 0, image->size().width, image->size().height});
  setImage(std::move(image));
}

ImageView::~ImageView() {
  if (timer_) timer_->cancel();
}

void ImageView::setImage(ImagePtr image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlightedImage(ImagePtr image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

void ImageView::setAnimationImages(std::vector<ImagePtr> images) {
  // Playback that was running starts again at the first new picture; an empty list leaves it
  // stopped.
  bool was = isAnimating();
  stopAnimating();
  animationImages_ = std::move(images);
  if (was) startAnimating();
  setNeedsDisplay();
}

void ImageView::startAnimating() {
  TW_UI_ASSERT_MAIN();
  if (animationImages_.empty() || timer_) return;
  // Four pictures over 2 seconds give 0.5 seconds each.
  double each = animationDuration_ > 0 ? animationDuration_ / animationImages_.size() : 1.0 / 30;
  frame_ = 0;
  // The first picture shows before any tick, so it is counted already.
  shown_ = 1;
  // The timer holds the view weakly: a view that is dropped while playing is still freed.
  std::weak_ptr<View> weak = weak_from_this();
  ImageView* self = this;
  timer_ = mainLoop().every(
      each,
      [weak, self] {
        if (weak.lock()) self->step();
      },
      this);
  setNeedsDisplay();
}

void ImageView::stopAnimating() {
  if (!timer_) return;
  timer_->cancel();
  timer_.reset();
  setNeedsDisplay();
}

void ImageView::step() {
  if (animationImages_.empty()) {
    stopAnimating();
    return;
  }
  // With 4 pictures and a repeat count of 2, the seventh tick brings shown_ to 8 and the eighth
  // stops, so the last picture also gets its full time.
  if (repeatCount_ > 0 && shown_ >= animationImages_.size() * size_t(repeatCount_)) {
    stopAnimating();
    return;
  }
  frame_ = (frame_ + 1) % animationImages_.size();
  ++shown_;
  setNeedsDisplay();
}

ImagePtr ImageView::displayedImage() const {
  if (timer_ && !animationImages_.empty())
    return animationImages_[frame_ % animationImages_.size()];
  if (highlighted_ && highlightedImage_) return highlightedImage_;
  return image_;
}

Size ImageView::sizeThatFits(Size size) const {
  (void)size;
  return image_ ? image_->size() : Size{};
}

void ImageView::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  if (ImagePtr image = displayedImage()) context.drawImage(*image, bounds(), contentMode());
}

std::string ImageView::describe() const {
  std::string out = View::describe();
  if (ImagePtr image = displayedImage()) {
    out += image->name().empty() ? " image" : " image=" + image->name();
  }
  if (isAnimating()) out += " animating";
  return out;
}

}  // namespace tw::ui
