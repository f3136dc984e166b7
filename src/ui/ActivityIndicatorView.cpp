/*
 * Draws a ring of spokes whose brightest one moves round as a repeating timer advances step_.
 * Starting and stopping create and drop that timer, and draw() turns step_ into a fade for each
 * spoke.
 */
#include "ui/ActivityIndicatorView.h"

#include <cmath>
#include <numbers>

#include "ui/MainThread.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr int kSpokes = 12;

double sideFor(ActivityIndicatorView::Style style) {
  return style == ActivityIndicatorView::Style::kWhiteLarge ? 37 : 20;
}

}  // namespace

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(Rect{0, 0, sideFor(style), sideFor(style)}), style_(style) {
  setUserInteractionEnabled(false);
  setHidden(true);
}

ActivityIndicatorView::~ActivityIndicatorView() {
  if (timer_) timer_->cancel();
}

void ActivityIndicatorView::setStyle(Style style) {
  style_ = style;
  Point c = center();
  double s = sideFor(style);
  // Resizes about the centre: going from 20 to 37 around (100, 100) moves the origin from 90 to
  // 81.5 on both axes.
  setFrame({c.x - s / 2, c.y - s / 2, s, s});
}

void ActivityIndicatorView::startAnimating() {
  TW_UI_ASSERT_MAIN();
  setHidden(false);
  if (timer_) return;
  std::weak_ptr<View> weak = weak_from_this();
  timer_ = mainLoop().every(1.0 / kSpokes, [weak, this] {
    // The destructor may have run already, so the members are touched only after this check.
    if (!weak.lock()) return;
    step_ = (step_ + 1) % kSpokes;
    setNeedsDisplay();
  });
}

void ActivityIndicatorView::stopAnimating() {
  if (timer_) timer_->cancel();
  timer_.reset();
  if (hidesWhenStopped_) setHidden(true);
  setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  if (!isAnimating()) setHidden(hides);
}

void ActivityIndicatorView::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  Rect b = bounds();
  double r = std::min(b.width, b.height) / 2;
  Point c = b.center();
  Color base = style_ == Style::kGray ? Color::gray() : Color::white();
  for (int i = 0; i < kSpokes; ++i) {
    double angle = 2 * std::numbers::pi * i / kSpokes;
    // Steps since spoke i was the brightest; adding kSpokes keeps the remainder from going
    // negative. With step_ at 2, spoke 2 has age 0 and alpha 1, spoke 1 has age 1 and about 0.93,
    // and spoke 3 has age 11 and about 0.22.
    int age = (step_ - i + kSpokes) % kSpokes;
    double alpha = 1.0 - age / double(kSpokes) * 0.85;
    Point from{c.x + std::cos(angle) * r * 0.5, c.y + std::sin(angle) * r * 0.5};
    Point to{c.x + std::cos(angle) * r * 0.95, c.y + std::sin(angle) * r * 0.95};
    context.strokeLine(from, to, base.withAlpha(alpha), r * 0.18);
  }
}

std::string ActivityIndicatorView::describe() const {
  return View::describe() + (isAnimating() ? " animating" : " stopped");
}

}  // namespace tw::ui
