/*
 * Draws progress with three pictures over a background; setProgress() shows or hides the two caps
 * and sets the width of the middle piece.
 */
#include "app/transfer/TranserProgressView.h"

#include <cmath>

#include "ui/Image.h"

namespace tw {

using namespace ui;

TranserProgressView::TranserProgressView(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  background_ =
      ImageView::create({0, 0, frame.width, frame.height}, Image::named("transfer_progress_bg"));
  addSubview(background_);
  leftProgressView_ = ImageView::create({1, 1, 3, 6}, Image::named("transfer_progress_left"));
  addSubview(leftProgressView_);
  // The middle starts at 4, where the left cap ends, and at its full 57 points reaches 61, where
  // the right cap begins.
  midProgressView_ = ImageView::create({4, 1, 0, 6}, Image::named("transfer_progress"));
  addSubview(midProgressView_);
  rightProgressView_ = ImageView::create({61, 1, 3, 6}, Image::named("transfer_progress_right"));
  addSubview(rightProgressView_);
  setProgress(0);
}

void TranserProgressView::setProgress(float progress) {
  progress_ = progress;
  const double p = progress;
  bool left = true, right = false;
  double middle = 0;
  // NaN is caught here because it fails every comparison below and would end in the last branch as
  // a full bar. A value under -0.001 falls to the next branch and shows the left cap.
  if (std::isnan(p) || (p >= -0.001 && p <= 0.001)) {
    left = false;
  } else if (p < 0.05) {
    // the left cap alone
  } else if (p < 1) {
    middle = kMiddleWidth * p;
  } else {
    middle = kMiddleWidth;
    right = true;
  }
  leftProgressView_->setHidden(!left);
  rightProgressView_->setHidden(!right);
  Rect mid = midProgressView_->frame();
  mid.width = middle;
  midProgressView_->setFrame(mid);
}

}  // namespace tw
