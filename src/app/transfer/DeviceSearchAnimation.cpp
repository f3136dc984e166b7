/*
 * Configures an ordinary image view with its frames, duration and a repeat count of 0, meaning
 * endless, and starts it before the caller adds it anywhere.
 */
#include "app/transfer/DeviceSearchAnimation.h"

namespace tw {

using namespace ui;

std::shared_ptr<ImageView> DeviceSearchAnimation::create(Rect frame) {
  auto view = ImageView::create(frame);
  view->setAnimationImages(
      {Image::named("trans_dev_search1.png"), Image::named("trans_dev_search2.png"),
       Image::named("trans_dev_search3.png"), Image::named("trans_dev_search4.png")});
  view->setAnimationDuration(1.0);
  view->setAnimationRepeatCount(0);
  view->startAnimating();
  return view;
}

}  // namespace tw
