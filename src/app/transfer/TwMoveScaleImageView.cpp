#include "app/transfer/TwMoveScaleImageView.h"

#include "ui/Touch.h"

namespace tw {

using namespace ui;

TwMoveScaleImageView::TwMoveScaleImageView(Rect frame) : ImageView(frame) {
  setUserInteractionEnabled(true);
}

void TwMoveScaleImageView::touchesBegan(const Touch&) { isOne = true; }

void TwMoveScaleImageView::touchesMoved(const Touch& touch) {
  if (touch.tapCount != 1) return;
  const Point location = touch.locationIn(*this);
  if (isOne) {
    // Where the finger came from, not where it is now: the first step of a drag moves the
    // photo too, so the point grabbed stays under the finger from the start.
    initialPoint = touch.previousLocationIn(*this);
    isOne = false;
  }
  const Rect f = frame();
  offsetX = static_cast<float>(f.x + location.x - initialPoint.x);
  offsetY = static_cast<float>(f.y + location.y - initialPoint.y);
  setFrame({offsetX, offsetY, f.width, f.height});
}

void TwMoveScaleImageView::touchesEnded(const Touch&) {
  initialPoint = {0, 0};
  isOne = true;
}

void TwMoveScaleImageView::touchesCancelled(const Touch& touch) { touchesEnded(touch); }

}  // namespace tw
