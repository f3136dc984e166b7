/*
 * Draws a bar of fixed height whose rounded fill grows with a stored fraction; setProgress clamps
 * the value and asks for a redraw only when it changes.
 */
#include "ui/ProgressView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/render/GraphicsContext.h"

namespace tw::ui {

ProgressView::ProgressView(Rect frame, Style style) : View(frame), style_(style) {
  // Its height is its own, whatever the frame asked.
  Rect f = this->frame();
  setFrame({f.x, f.y, f.width, kHeight});
  setUserInteractionEnabled(false);
}

void ProgressView::setProgress(double progress) {
  // std::clamp would let NaN through, since its comparisons with NaN are false.
  if (std::isnan(progress)) progress = 0;
  progress = std::clamp(progress, 0.0, 1.0);
  if (progress == progress_) return;
  progress_ = progress;
  setNeedsDisplay();
}

void ProgressView::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  Rect b = bounds();
  double r = b.height / 2;
  context.fillRoundedRect(b, r, trackTintColor);
  context.strokeRoundedRect(b, r, Color::rgb255(160, 160, 160), 0.5);
  if (progress_ > 0) {
    // The fill is at least as wide as it is high, which keeps its ends round: at width 100, a
    // progress of 0.05 gives 9 points, not 5.
    Rect fill{b.x, b.y, std::max(b.height, b.width * progress_), b.height};
    context.fillRoundedRect(fill, r, progressTintColor);
  }
}

std::string ProgressView::describe() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, " progress=%g", progress_);
  return View::describe() + buf;
}

}  // namespace tw::ui
