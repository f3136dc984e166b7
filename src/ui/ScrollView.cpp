/*
 * Scrolls content by moving the origin of the view's own bounds, driven by finger drags, wheel
 * steps, direct calls and a timer. Drags and wheel steps end in endDrag() or wheelPage(), which
 * tell the delegate what follows and start a glide or an animation when the content still has
 * somewhere to go. The main-loop timer then calls tickMotion(), which works out the offset from
 * the elapsed time. Offsets reach the bounds through moveTo(), which refreshes the indicators and
 * runs offsetChanged() before didScroll(). The flags tracking_, dragging_ and decelerating_,
 * together with motion_, record what is moving the content.
 */
#include "ui/ScrollView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/GestureRecognizer.h"
#include "ui/MainThread.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr double kScrollAnimationDuration = 0.3;
constexpr double kMinGlideSpeed = 5;     // points per second: slower than this stops
constexpr double kPageFlickSpeed = 250;  // points per second: faster turns the page
constexpr double kFrameInterval = 1.0 / 60;

constexpr double kIndicatorThickness = 3.5;
constexpr double kIndicatorInset = 2;
constexpr double kIndicatorMinLength = 12;

class ScrollIndicator : public View {
 public:
  ScrollIndicator() {
    // The bar lies over the content, so it must not take touches meant for the views below it.
    setUserInteractionEnabled(false);
    setCornerRadius(kIndicatorThickness / 2);
  }
  const char* className() const override { return "ScrollIndicator"; }
};

// Cubic curve, fast at first: t = 0.5 gives 1 - 0.125 = 0.875. The clamp makes a tick that comes
// after the end land exactly on 1.
double easeOut(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return 1 - (1 - t) * (1 - t) * (1 - t);
}

}  // namespace

ScrollView::ScrollView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>();
  pan_->addAction([this](GestureRecognizer& g) { onPan(static_cast<PanGestureRecognizer&>(g)); });
  // The larger part of the movement picks the axis, a tie counting as vertical. A view that
  // scrolls only vertically thus refuses a mostly sideways drag.
  pan_->canBegin = [this](Point moved) {
    if (!scrollEnabled_) return false;
    bool horizontal = std::fabs(moved.x) > std::fabs(moved.y);
    return horizontal ? canScrollHorizontally() : canScrollVertically();
  };
  pan_->onTouchDown = [this](const Touch&) {
    tracking_ = true;
    // A finger on gliding content stops it.
    if (motion_ == Motion::kGlide) {
      // stopMotion() leaves decelerating_ set and the timer will not tick again, so the flag and
      // the delegate's end call are dealt with here.
      stopMotion();
      if (decelerating_) {
        decelerating_ = false;
        if (auto d = delegate()) d->didEndDecelerating(*this);
      }
    }
  };
  addGestureRecognizer(pan_);
}

ScrollView::~ScrollView() {
  if (motionTimer_) motionTimer_->cancel();
}

void ScrollView::setContentSize(Size size) {
  if (size == contentSize_) return;
  contentSize_ = size;
  // Content that shrank under a resting offset would leave nothing in view. An offset that a
  // finger or a glide holds past an edge is left alone: it comes back by itself.
  if (!tracking_ && !dragging_ && motion_ == Motion::kNone) moveTo(clamp(contentOffset()));
  setNeedsLayout();
}

void ScrollView::setContentInset(EdgeInsets inset) {
  contentInset_ = inset;
  setNeedsLayout();
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

// Content 1000 high with a bottom inset of 20 in a view 400 high gives 620. When the content is
// smaller than the view the maximum falls back to the minimum, so clamp() never gets a range with
// its ends swapped.
Point ScrollView::maximumContentOffset() const {
  Point min = minimumContentOffset();
  double maxX = contentSize_.width + contentInset_.right - bounds().width;
  double maxY = contentSize_.height + contentInset_.bottom - bounds().height;
  return {std::max(min.x, maxX), std::max(min.y, maxY)};
}

Point ScrollView::clamp(Point offset) const {
  Point lo = minimumContentOffset(), hi = maximumContentOffset();
  return {std::clamp(offset.x, lo.x, hi.x), std::clamp(offset.y, lo.y, hi.y)};
}

bool ScrollView::canScrollHorizontally() const {
  return alwaysBounceHorizontal || maximumContentOffset().x > minimumContentOffset().x;
}

bool ScrollView::canScrollVertically() const {
  return alwaysBounceVertical || maximumContentOffset().y > minimumContentOffset().y;
}

void ScrollView::setContentOffset(Point offset, bool animated) {
  TW_UI_ASSERT_MAIN();
  if (animated) {
    startScrollAnimation(offset, false);
    return;
  }
  // A running animation would write its own offset again at the next tick. The new offset is not
  // clamped, so a caller can place the content outside the resting range.
  if (motion_ == Motion::kAnimation && !motionIsDeceleration_) stopMotion();
  moveTo(offset);
}

// An unchanged offset returns before any callback, so didScroll() means a real move. The bounds
// change first, so offsetChanged() and the delegate already read the new offset.
void ScrollView::moveTo(Point offset) {
  Rect b = bounds();
  if (b.origin() == offset) return;
  setBounds({offset.x, offset.y, b.width, b.height});
  setNeedsLayout();
  updateIndicators();
  offsetChanged();
  if (auto d = delegate()) d->didScroll(*this);
}

// Moves by the least amount that shows the rect. With offset 0 and a view 400 high, a rect from
// 500 to 600 gives 600 - 400 = 200. A rect already in view leaves its axis alone unless the offset
// itself is out of range.
void ScrollView::scrollRectToVisible(Rect rect, bool animated) {
  Point o = contentOffset();
  Rect b = bounds();
  if (rect.x < o.x)
    o.x = rect.x;
  else if (rect.maxX() > o.x + b.width)
    o.x = rect.maxX() - b.width;
  if (rect.y < o.y)
    o.y = rect.y;
  else if (rect.maxY() > o.y + b.height)
    o.y = rect.maxY() - b.height;
  setContentOffset(clamp(o), animated);
}

// With a maximum of 600, a finger asking for 640 gets 620. An axis that cannot scroll stays
// pinned, and without bouncing both axes stop at the edge.
Point ScrollView::rubberBand(Point offset) const {
  Point c = clamp(offset);
  if (!bounces_) return c;
  // Past the edges the content follows the finger at half its speed.
  Point out{c.x + (offset.x - c.x) / 2, c.y + (offset.y - c.y) / 2};
  if (!canScrollHorizontally()) out.x = c.x;
  if (!canScrollVertically()) out.y = c.y;
  return out;
}

// ----- dragging

void ScrollView::touchesBegan(const Touch& touch) {
  tracking_ = true;
  View::touchesBegan(touch);
}

void ScrollView::touchesEnded(const Touch& touch) {
  tracking_ = false;
  View::touchesEnded(touch);
}

void ScrollView::onPan(PanGestureRecognizer& pan) {
  switch (pan.state()) {
    case GestureRecognizer::State::kBegan: {
      stopMotion();
      tracking_ = true;
      dragging_ = true;
      // Later moves subtract the whole translation from this start instead of adding up steps, so
      // the halving in rubberBand() is not applied again to its own result. It is read after
      // stopMotion(), when no tick can shift it.
      dragStartOffset_ = contentOffset();
      if (auto d = delegate()) d->willBeginDragging(*this);
      // The first 10 points only decided that this is a drag; they move the content too.
      Point t = pan.translation();
      if (!canScrollHorizontally()) t.x = 0;
      if (!canScrollVertically()) t.y = 0;
      moveTo(rubberBand(dragStartOffset_ - t));
      break;
    }
    case GestureRecognizer::State::kChanged: {
      Point t = pan.translation();
      if (!canScrollHorizontally()) t.x = 0;
      if (!canScrollVertically()) t.y = 0;
      moveTo(rubberBand(dragStartOffset_ - t));
      break;
    }
    case GestureRecognizer::State::kEnded:
    case GestureRecognizer::State::kCancelled: {
      Point v = pan.velocity();
      if (!canScrollHorizontally()) v.x = 0;
      if (!canScrollVertically()) v.y = 0;
      // The content moves against the finger.
      endDrag({-v.x, -v.y});
      break;
    }
    default:
      break;
  }
}

// The offset is taken as given, without rubberBand(). With bouncing on it may lie past an edge,
// and endDrag() then brings it back.
void ScrollView::userScroll(Point offset, Point velocity) {
  stopMotion();
  dragging_ = true;
  dragStartOffset_ = contentOffset();
  if (auto d = delegate()) d->willBeginDragging(*this);
  moveTo(bounces_ ? offset : clamp(offset));
  endDrag(velocity);
}

void ScrollView::wheel(Point delta) {
  if (!scrollEnabled_) return;
  if (paging_) {
    wheelPage(delta);
    return;
  }
  // The target is clamped and userScroll() gets no velocity, so endDrag() finds nothing to settle.
  // At an edge the step ends here without any delegate call.
  Point target = clamp(contentOffset() + delta);
  if (target == contentOffset()) return;
  userScroll(target);
}

void ScrollView::wheelPage(Point delta) {
  // One step turns one page, the way of its larger part; a mouse's one wheel turns the pages of
  // a view that moves only sideways.
  bool horizontal = std::fabs(delta.x) >= std::fabs(delta.y);
  double step = horizontal ? delta.x : delta.y;
  if (step == 0) return;
  // The axis is corrected only after step was read. In a view that moves only sideways, a vertical
  // step of 10 therefore still turns to the next page on the right.
  if (!canScrollVertically()) horizontal = true;
  if (!canScrollHorizontally()) horizontal = false;
  // From the page a turn under way is heading to, so quick steps turn a page each.
  Point from = motion_ == Motion::kAnimation ? motionTo_ : contentOffset();
  Rect b = bounds();
  double size = horizontal ? b.width : b.height;
  if (size <= 0) return;
  // With pages 320 wide and from.x at 320, a forward step gives page 2 and offset 640. A second
  // step during that turn starts from 640 and heads for 960.
  double page = std::round((horizontal ? from.x : from.y) / size) + (step > 0 ? 1 : -1);
  Point target = clamp(horizontal ? Point{page * size, from.y} : Point{from.x, page * size});
  if (target == from) return;  // the first or the last page
  stopMotion();
  dragStartOffset_ = contentOffset();
  auto d = delegate();
  if (d) d->willBeginDragging(*this);
  if (d) d->didEndDragging(*this, true);
  decelerating_ = true;
  if (d) d->willBeginDecelerating(*this);
  if (!decelerating_) return;  // the delegate stopped it
  startScrollAnimation(target, true);
}

// Chooses between three endings: the nearest allowed page, a free glide, or settling back inside
// the range. If none applies, the content stays where it is.
void ScrollView::endDrag(Point velocity) {
  dragging_ = false;
  tracking_ = false;
  Point here = contentOffset();
  Point target = clamp(here);
  bool glide = false;
  if (paging_) {
    Rect b = bounds();
    // The result is at most one page from the page where the drag began. With size 320, start 320
    // and offset 400, a slow release rounds 1.25 to page 1 and returns to 320, while a speed of
    // 300 raises it to page 2, at 640. A size of zero keeps the offset and avoids the division.
    auto page = [&](double offset, double start, double speed, double size) {
      if (size <= 0) return offset;
      double from = std::round(start / size);
      double p = std::round(offset / size);
      if (speed > kPageFlickSpeed) p = std::max(p, from + 1);
      if (speed < -kPageFlickSpeed) p = std::min(p, from - 1);
      p = std::clamp(p, from - 1, from + 1);
      return p * size;
    };
    target = clamp({page(here.x, dragStartOffset_.x, velocity.x, b.width),
                    page(here.y, dragStartOffset_.y, velocity.y, b.height)});
  } else if (velocity.length() >= kMinGlideSpeed * 10 && target == here) {
    // A glide needs at least 50 points per second, ten times the speed at which it ends, and an
    // offset inside the range. Past an edge the content settles back instead.
    glide = true;
  }
  bool decelerate = glide || target != here;
  if (auto d = delegate()) d->didEndDragging(*this, decelerate);
  if (!paging_ && !glide) {
    // The delegate may have moved the content or changed the insets (a pull-down header that
    // starts loading keeps its room): settle where the content may rest now.
    here = contentOffset();
    // If the content was released at -80 and the delegate has just raised the top inset from 0 to
    // 60, the target is now -60 instead of 0.
    target = clamp(here);
    decelerate = target != here;
  }
  if (!decelerate) {
    updateIndicators();
    return;
  }
  decelerating_ = true;
  if (auto d = delegate()) d->willBeginDecelerating(*this);
  if (!decelerating_) return;  // the delegate stopped it
  if (glide) {
    startGlide(velocity);
  } else {
    startScrollAnimation(target, true);
  }
}

// ----- motion on the clock

void ScrollView::startGlide(Point velocity) {
  // The old timer must go first, or two timers would tick the same motion. stopMotion() also
  // resets motion_, so it has to run before the new kind is set.
  stopMotion();
  motion_ = Motion::kGlide;
  motionIsDeceleration_ = true;
  motionStart_ = now();
  motionFrom_ = contentOffset();
  glideVelocity_ = velocity;
  decelerating_ = true;
  std::weak_ptr<View> weak = weak_from_this();
  motionTimer_ = mainLoop().every(kFrameInterval, [weak, this] {
    if (weak.lock()) tickMotion();
  });
}

// The deceleration flag decides which end call tickMotion() makes: didEndDecelerating() for
// settling and page turns, didEndScrollingAnimation() for an animated offset change.
void ScrollView::startScrollAnimation(Point target, bool deceleration) {
  stopMotion();
  motion_ = Motion::kAnimation;
  motionIsDeceleration_ = deceleration;
  motionStart_ = now();
  motionFrom_ = contentOffset();
  motionTo_ = target;
  if (deceleration) decelerating_ = true;
  // The timer must not keep the view alive, so it holds a weak pointer and skips the tick once the
  // view is gone.
  std::weak_ptr<View> weak = weak_from_this();
  motionTimer_ = mainLoop().every(kFrameInterval, [weak, this] {
    if (weak.lock()) tickMotion();
  });
}

// Stops the clock without telling the delegate and leaves decelerating_ as it was. The touch-down
// handler and tickMotion() clear that flag and make the end call themselves.
void ScrollView::stopMotion() {
  if (motionTimer_) motionTimer_->cancel();
  motionTimer_.reset();
  motion_ = Motion::kNone;
}

void ScrollView::tickMotion() {
  // The timer callback's own lock is already released when this runs. Holding the view here keeps
  // it alive if a delegate call drops its last owner.
  auto hold = weak_from_this().lock();
  double t = now() - motionStart_;
  bool done = false;
  if (motion_ == Motion::kGlide) {
    // Speed falls by the rate every millisecond: v(t) = v0 e^(kt).
    double k = 1000 * std::log(std::clamp(decelerationRate, 0.5, 0.9999));
    double speed = glideVelocity_.length();
    // The time at which the speed has fallen to kMinGlideSpeed. From 1000 points per second at the
    // normal rate that is ln(0.005) / -2.002, about 2.65 s.
    double tEnd = speed > kMinGlideSpeed ? std::log(kMinGlideSpeed / speed) / k : 0;
    double te = std::min(t, tEnd);
    // The integral of the speed curve, so the position depends on elapsed time and not on how many
    // ticks ran. The 1000 points per second glide covers about 497 points. Because te is capped at
    // tEnd, a late tick does not overshoot.
    double f = (std::exp(k * te) - 1) / k;
    Point raw{motionFrom_.x + glideVelocity_.x * f, motionFrom_.y + glideVelocity_.y * f};
    Point c = clamp(raw);
    done = t >= tEnd || c != raw;  // an edge stops the glide
    moveTo(c);
  } else if (motion_ == Motion::kAnimation) {
    double k = easeOut(t / kScrollAnimationDuration);
    moveTo(
        {interpolate(motionFrom_.x, motionTo_.x, k), interpolate(motionFrom_.y, motionTo_.y, k)});
    done = t >= kScrollAnimationDuration;
  } else {
    done = true;
  }
  if (!done) return;
  bool wasDeceleration = motionIsDeceleration_;
  stopMotion();
  decelerating_ = false;
  // The bars go away only once motion_ and decelerating_ are both clear, so this has to follow the
  // resets above.
  updateIndicators();
  if (wasDeceleration) {
    decelerating_ = false;
    if (auto d = delegate()) d->didEndDecelerating(*this);
  } else if (auto d = delegate()) {
    d->didEndScrollingAnimation(*this);
  }
  setNeedsDisplay();
}

// ----- zoom

void ScrollView::applyZoom(double scale) {
  auto d = delegate();
  View* target = d ? d->viewForZooming(*this) : nullptr;
  if (!target) return;
  zoom_ = scale;
  // The size comes from the bounds, not from the last zoomed size, so repeated zooms do not
  // multiply. A 200 by 100 view at scale 2 gets its center at (200, 100) and a content size of 400
  // by 200, which starts at the content's origin.
  Size base = target->bounds().size();
  target->setTransform(Transform::scale(scale, scale));
  target->setCenter({base.width * scale / 2, base.height * scale / 2});
  contentSize_ = {base.width * scale, base.height * scale};
  // Clamping comes after the new content size because the allowed range depends on it; zooming out
  // can leave the old offset past the end.
  moveTo(clamp(contentOffset()));
  setNeedsLayout();
  if (d) d->didZoom(*this);
}

void ScrollView::setZoomScale(double scale, bool animated) {
  (void)animated;
  auto d = delegate();
  if (!d || !d->viewForZooming(*this)) return;
  // A maximum set below the minimum counts as the minimum, since std::clamp needs its bounds in
  // order.
  scale = std::clamp(scale, minZoom_, std::max(minZoom_, maxZoom_));
  if (scale == zoom_) return;
  applyZoom(scale);
}

void ScrollView::pinch(double scale, Point center) {
  auto d = delegate();
  View* target = d ? d->viewForZooming(*this) : nullptr;
  if (!target || scale <= 0) return;
  // With equal limits and no bounce the scale could not change, so the delegate hears nothing of
  // the pinch.
  if (minZoom_ == maxZoom_ && !bouncesZoom) return;
  zooming_ = true;
  d->willBeginZooming(*this, target);
  // Kept because applyZoom() overwrites zoom_, while the point under the fingers has to be divided
  // by the scale it was shown at.
  double old = zoom_;
  double wanted = zoom_ * scale;
  double lo = minZoom_, hi = std::max(minZoom_, maxZoom_);
  // Past the limits the fingers pull a little further, then it settles back.
  double shown = bouncesZoom ? std::clamp(wanted, lo * 0.8, hi * 1.25) : std::clamp(wanted, lo, hi);
  Point contentPoint{(contentOffset().x + (center.x - bounds().x)) / old,
                     (contentOffset().y + (center.y - bounds().y)) / old};
  auto keepAnchor = [&](double s) {
    applyZoom(s);
    Point anchor{contentPoint.x * s - (center.x - bounds().x),
                 contentPoint.y * s - (center.y - bounds().y)};
    moveTo(clamp(anchor));
  };
  keepAnchor(shown);
  // With limits 1 and 4 and a wanted scale of 6, bouncing first shows 5 and then settles at 4
  // within this same call. The delegate gets didZoom() for each, then didEndZooming() with 4.
  double settled = std::clamp(wanted, lo, hi);
  if (settled != shown) keepAnchor(settled);
  zooming_ = false;
  // The delegate is looked up again because the calls above may have replaced it.
  if (auto d2 = delegate()) d2->didEndZooming(*this, target, zoom_);
}

void ScrollView::layoutSubviews() { updateIndicators(); }

// A bar exists only while the content moves and is larger than the view on that axis; otherwise it
// is removed and released. Bars are subviews and so lie in content coordinates, which is why they
// must be placed again after each offset change.
void ScrollView::updateIndicators() {
  bool moving = dragging_ || decelerating_ || motion_ != Motion::kNone;
  Rect b = bounds();
  Color color = indicatorStyle == IndicatorStyle::kWhite ? Color::white(1, 0.6)
                                                         : Color::black().withAlpha(0.5);
  auto place = [&](std::shared_ptr<View>& bar, bool wanted, bool vertical) {
    double content = vertical ? contentSize_.height : contentSize_.width;
    double visible = vertical ? b.height : b.width;
    if (!wanted || !moving || content <= visible || visible <= 0) {
      if (bar) {
        bar->removeFromSuperview();
        bar.reset();
      }
      return;
    }
    if (!bar) bar = std::make_shared<ScrollIndicator>();
    bar->setBackgroundColor(color);
    // For a view 400 high and content 1000 high the track is 392.5 and the bar 157 long. At offset
    // 300 of 600 it sits halfway along the remaining 235.5, at 117.75.
    double track = visible - 2 * kIndicatorInset - kIndicatorThickness;
    double offset = vertical ? b.y : b.x;
    // Very long content would shrink the bar to almost nothing: 40000 points in the same view
    // would give under 4, so the minimum of 12 applies.
    double length = std::max(kIndicatorMinLength, track * visible / content);
    double range = std::max(1.0, content - visible);
    // The clamp keeps the bar on its track while the content is pulled past an edge.
    double pos = std::clamp(offset / range, 0.0, 1.0) * (track - length);
    if (vertical) {
      bar->setFrame({b.maxX() - kIndicatorThickness - kIndicatorInset, b.y + kIndicatorInset + pos,
                     kIndicatorThickness, length});
    } else {
      bar->setFrame({b.x + kIndicatorInset + pos, b.maxY() - kIndicatorThickness - kIndicatorInset,
                     length, kIndicatorThickness});
    }
    // Subviews added later would cover the bar, so it is added again whenever it is not the last
    // one.
    if (bar->superview() != this || subviews().back() != bar) addSubview(bar);
  };
  place(verticalIndicator_, showsVerticalScrollIndicator, true);
  place(horizontalIndicator_, showsHorizontalScrollIndicator, false);
}

// Paints nothing itself, as the bars are subviews placed by updateIndicators().
void ScrollView::draw(GraphicsContext& context, Rect rect) {
  (void)context;
  (void)rect;
}

std::string ScrollView::describe() const {
  std::string out = View::describe();
  char buf[120];
  // %g writes at most six significant digits, so four numbers and the labels fit the buffer even
  // for huge values.
  std::snprintf(buf, sizeof buf, " content=%gx%g offset=(%g,%g)", contentSize_.width,
                contentSize_.height, contentOffset().x, contentOffset().y);
  out += buf;
  if (zoom_ != 1) {
    std::snprintf(buf, sizeof buf, " zoom=%g", zoom_);
    out += buf;
  }
  return out;
}

}  // namespace tw::ui
