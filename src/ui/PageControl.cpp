/*
 * Keeps a page count and a current page, shows them as a centred row of dots, and turns a tap into
 * a step of one page. The setters clamp, so the current page stays from 0 to pages - 1, or at 0
 * with no pages.
 */
#include "ui/PageControl.h"

#include <algorithm>

#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr double kDot = 7;
constexpr double kSpacing = 9;

}  // namespace

PageControl::PageControl(Rect frame) : Control(frame) {}

void PageControl::setNumberOfPages(int pages) {
  pages_ = std::max(0, pages);
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  updateHidden();
  setNeedsDisplay();
}

void PageControl::setCurrentPage(int page) {
  current_ = std::clamp(page, 0, std::max(0, pages_ - 1));
  setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
  hidesForSinglePage_ = hides;
  updateHidden();
}

void PageControl::updateHidden() {
  if (hidesForSinglePage_) setHidden(pages_ <= 1);
}

void PageControl::touchesEnded(const Touch& touch) {
  // Read before the base handler runs, so the result does not depend on what that does to the
  // tracking state.
  bool inside = isTracking() && bounds().contains(touch.locationIn(*this));
  Control::touchesEnded(touch);
  if (!inside || pages_ <= 1) return;
  int next = current_ + (touch.locationIn(*this).x < bounds().midX() ? -1 : 1);
  next = std::clamp(next, 0, pages_ - 1);
  if (next == current_) return;
  setCurrentPage(next);
  sendActions(ControlEvent::kValueChanged);
}

void PageControl::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  if (pages_ <= 0) return;
  Rect b = bounds();
  // Gaps lie between dots only: 3 pages take 3 * 7 + 2 * 9 = 39 points, so the first dot starts
  // 19.5 left of the middle.
  double width = pages_ * kDot + (pages_ - 1) * (kSpacing);
  double x = b.midX() - width / 2;
  for (int i = 0; i < pages_; ++i) {
    Rect dot{x + i * (kDot + kSpacing), b.midY() - kDot / 2, kDot, kDot};
    context.fillEllipse(dot, i == current_ ? currentPageIndicatorColor : pageIndicatorColor);
  }
}

std::string PageControl::describe() const {
  return Control::describe() + " page=" + std::to_string(current_) + "/" + std::to_string(pages_);
}

}  // namespace tw::ui
