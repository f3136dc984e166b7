/*
 * Holds the view tree: geometry, child order, layout, redraw requests and touch routing. Parents
 * own their children through shared_ptr, and a child points back with a plain superview_, which
 * attach(), detachFromParent() and the destructor keep in step. Position is stored as centre,
 * bounds and transform, from which frames and conversions are worked out. A size change
 * autoresizes the children and marks layout as due; layoutIfNeeded() later does it from the top
 * down. Setters that can animate pass their change through Animator::change().
 */
#include "ui/View.h"

#include <algorithm>
#include <cstdio>

#include "ui/Animator.h"
#include "ui/GestureRecognizer.h"
#include "ui/MainThread.h"
#include "ui/Window.h"

namespace tw::ui {
namespace {

// Shared by all views and raised by setNeedsDisplay(), so two readings that differ mean something
// on a window was invalidated between them.
uint64_t gDisplayGeneration = 1;

// Shares the change of one axis among the flexible parts in proportion to their sizes, or
// evenly when they are all empty.
void autoresizeAxis(double& origin, double& length, double oldParent, double newParent,
                    bool flexLead, bool flexLength, bool flexTrail) {
  // Say a parent grows from 100 to 190 with origin 10, length 60 and trail 30, the last two
  // flexible. The sum and delta are both 90, so length gains 60 and the trail 30: 10 + 120 + 60 =
  // 190. The trail is not written back, being what the other two leave over.
  double delta = newParent - oldParent;
  if (delta == 0 || (!flexLead && !flexLength && !flexTrail)) return;
  double lead = origin, trail = oldParent - origin - length;
  double sum = (flexLead ? lead : 0) + (flexLength ? length : 0) + (flexTrail ? trail : 0);
  int count = int(flexLead) + int(flexLength) + int(flexTrail);
  auto share = [&](bool flex, double part) {
    if (!flex) return 0.0;
    return sum > 0 ? delta * part / sum : delta / count;
  };
  origin += share(flexLead, lead);
  length += share(flexLength, length);
  if (length < 0) length = 0;
}

}  // namespace

View::View(Rect frame) {
  bounds_ = {0, 0, frame.width, frame.height};
  center_ = frame.center();
}

View::~View() {
  if (presentation_) Animator::forget(*this);
  // A child that others also hold outlives its parent, so its back pointer must not dangle.
  for (auto& child : subviews_) child->superview_ = nullptr;
}

Rect View::frame() const {
  // Laid out around (0, 0) so the transform turns and scales about the centre. The bounds origin
  // plays no part here.
  Rect local{-bounds_.width / 2, -bounds_.height / 2, bounds_.width, bounds_.height};
  if (transform_.isIdentity()) return local.offsetBy(center_.x, center_.y);
  return transform_.apply(local).offsetBy(center_.x, center_.y);
}

void View::setFrame(const Rect& frame) {
  TW_UI_ASSERT_MAIN();
  Size old = bounds_.size();
  Animator::change(*this, Animator::kCenter | Animator::kBounds, [&] {
    center_ = frame.center();
    // Under a transform the frame's size is not the bounds' size, so only the centre moves.
    if (transform_.isIdentity()) {
      bounds_.width = std::max(0.0, frame.width);
      bounds_.height = std::max(0.0, frame.height);
    }
  });
  // The children are autoresized before boundsSizeChanged(), so the hook sees their new frames. A
  // mere move skips all three steps.
  if (old != bounds_.size()) {
    autoresizeSubviews(old);
    setNeedsLayout();
    boundsSizeChanged(old);
  }
  setNeedsDisplay();
}

// The centre stays put, so a new size grows or shrinks the view about its middle. A new origin
// alone shifts the children's place in the parent without any layout.
void View::setBounds(const Rect& bounds) {
  TW_UI_ASSERT_MAIN();
  Size old = bounds_.size();
  Animator::change(*this, Animator::kBounds, [&] {
    bounds_ = bounds;
    bounds_.width = std::max(0.0, bounds_.width);
    bounds_.height = std::max(0.0, bounds_.height);
  });
  if (old != bounds_.size()) {
    autoresizeSubviews(old);
    setNeedsLayout();
    boundsSizeChanged(old);
  }
  setNeedsDisplay();
}

void View::setCenter(Point center) {
  TW_UI_ASSERT_MAIN();
  Animator::change(*this, Animator::kCenter, [&] { center_ = center; });
}

void View::setTransform(const Transform& transform) {
  TW_UI_ASSERT_MAIN();
  Animator::change(*this, Animator::kTransform, [&] { transform_ = transform; });
}

void View::setBackgroundColor(const Color& color) {
  Animator::change(*this, Animator::kBackground, [&] { backgroundColor_ = color; });
}

void View::setAlpha(double alpha) {
  Animator::change(*this, Animator::kAlpha, [&] { alpha_ = std::clamp(alpha, 0.0, 1.0); });
}

void View::setHidden(bool hidden) {
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  setNeedsDisplay();
}

void View::setClipsToBounds(bool clips) {
  clipsToBounds_ = clips;
  setNeedsDisplay();
}

void View::setCornerRadius(double radius) {
  cornerRadius_ = std::max(0.0, radius);
  setNeedsDisplay();
}

void View::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  setNeedsDisplay();
}

Rect View::Presentation::frame() const {
  Rect local{-bounds.width / 2, -bounds.height / 2, bounds.width, bounds.height};
  return transform.apply(local).offsetBy(center.x, center.y);
}

View::Presentation View::presentation() const {
  if (presentation_) return *presentation_;
  Presentation p;
  p.center = center_;
  p.bounds = bounds_;
  p.transform = transform_;
  p.alpha = alpha_;
  p.backgroundColor = backgroundColor_;
  return p;
}

// ----- the tree

void View::addSubview(std::shared_ptr<View> view) {
  if (!view) return;
  size_t index = subviews_.size();
  if (view->superview_ == this) --index;  // re-adding brings it to the front
  attach(std::move(view), index);
}

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
  if (!view) return;
  attach(std::move(view), index);
}

// The view is taken out first so the sibling's index is final. Moving A above B in [A, B, C]
// leaves [B, C], finds B at 0 and inserts at 1, giving [B, A, C]. An unknown sibling puts the view
// in front.
void View::insertSubviewAbove(std::shared_ptr<View> view, const View& sibling) {
  if (!view || view.get() == &sibling) return;
  View* keep = view.get();
  if (keep->superview_ == this) keep->detachFromParent();
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == &sibling; });
  attach(std::move(view),
         it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View& sibling) {
  if (!view || view.get() == &sibling) return;
  View* keep = view.get();
  if (keep->superview_ == this) keep->detachFromParent();
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == &sibling; });
  attach(std::move(view), it == subviews_.end() ? 0 : size_t(it - subviews_.begin()));
}

void View::attach(std::shared_ptr<View> view, size_t index) {
  TW_UI_ASSERT_MAIN();
  if (view.get() == this || isDescendantOf(*view)) return;  // would make a cycle
  if (view->superview_ == this) {
    // A move within the same parent: no hooks, only the order changes.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    subviews_.erase(it);
    subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), std::move(view));
    setNeedsDisplay();
    return;
  }
  Window* oldWindow = view->window();
  Window* newWindow = window();
  // The will-hooks run while the old links still stand, so window() in a hook gives the old
  // window; TextField relies on this to give up the window's focus. The did-hooks run once the new
  // links are in place.
  view->willMoveToSuperview(this);
  if (oldWindow != newWindow) view->propagateWindowChange(oldWindow, newWindow, true);
  if (view->superview_) {
    std::shared_ptr<View> hold = view;
    View* old = view->superview_;
    old->willRemoveSubview(*view);
    auto& list = old->subviews_;
    list.erase(std::find(list.begin(), list.end(), view));
    old->setNeedsDisplay();
  }
  view->superview_ = this;
  View* added = view.get();
  subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), std::move(view));
  added->needsLayout_ = true;
  added->didMoveToSuperview();
  if (oldWindow != newWindow) added->propagateWindowChange(oldWindow, newWindow, false);
  didAddSubview(*added);
  added->setNeedsDisplay();
}

void View::removeFromSuperview() {
  TW_UI_ASSERT_MAIN();
  if (!superview_) return;
  Window* oldWindow = window();
  std::shared_ptr<View> self = shared_from_this();  // the parent held the last reference maybe
  willMoveToSuperview(nullptr);
  if (oldWindow) propagateWindowChange(oldWindow, nullptr, true);
  View* parent = superview_;
  parent->willRemoveSubview(*this);
  detachFromParent();
  parent->setNeedsDisplay();
  didMoveToSuperview();
  if (oldWindow) propagateWindowChange(oldWindow, nullptr, false);
}

void View::detachFromParent() {
  auto& list = superview_->subviews_;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.get() == this; });
  // Keeps this view alive past the erase, which may drop the last shared reference, so that
  // superview_ can still be written.
  std::shared_ptr<View> hold = *it;
  list.erase(it);
  superview_ = nullptr;
}

// The will-hook runs in a parent before its children, the did-hook in the children before their
// parent.
void View::propagateWindowChange(Window* from, Window* to, bool before) {
  (void)from;
  if (before) willMoveToWindow(to);
  // A copy: a hook may change the list.
  auto children = subviews_;
  for (auto& child : children) child->propagateWindowChange(from, to, before);
  if (!before) didMoveToWindow();
}

void View::bringSubviewToFront(const View& view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == &view; });
  if (it == subviews_.end()) return;
  // Rotating keeps the order of the rest: bringing B forward turns [A, B, C, D] into [A, C, D, B].
  std::rotate(it, it + 1, subviews_.end());
  setNeedsDisplay();
}

void View::sendSubviewToBack(const View& view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& v) { return v.get() == &view; });
  if (it == subviews_.end()) return;
  std::rotate(subviews_.begin(), it, it + 1);
  setNeedsDisplay();
}

View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& child : subviews_) {
    if (View* found = child->viewWithTag(tag)) return found;
  }
  return nullptr;
}

bool View::isDescendantOf(const View& ancestor) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == &ancestor) return true;
  }
  return false;
}

Window* View::window() const {
  // The window is the root of a tree, so a root of another type means the view is off the screen
  // and the result is null.
  const View* root = this;
  while (root->superview_) root = root->superview_;
  return dynamic_cast<Window*>(const_cast<View*>(root));
}

// ----- coordinates

Transform View::toParentTransform() const {
  // bounds coordinates -> centred -> transformed -> parent
  Transform t =
      Transform::translation(-bounds_.x - bounds_.width / 2, -bounds_.y - bounds_.height / 2);
  // With bounds origin (0, 50), size 100 by 100 and centre (50, 50), the point (10, 60) becomes
  // (-40, -40) about the centre, then (10, 10) in the parent: moving the bounds origin scrolls the
  // content.
  if (!transform_.isIdentity()) t = t.concat(transform_);
  return t.concat(Transform::translation(center_.x, center_.y));
}

namespace {

// From v's bounds coordinates to the root's coordinates.
Transform toRoot(const View* v) {
  Transform t;
  // Stops at the view without a parent, whose own centre and transform are left out, so the result
  // is in the root's bounds coordinates. For the root itself or null it is the identity.
  for (; v && v->superview(); v = v->superview()) {
    Rect b = v->bounds();
    Transform step = Transform::translation(-b.x - b.width / 2, -b.y - b.height / 2);
    if (!v->transform().isIdentity()) step = step.concat(v->transform());
    step = step.concat(Transform::translation(v->center().x, v->center().y));
    t = t.concat(step);
  }
  return t;
}

}  // namespace

// Goes up to the root and down again, so both views must share a root. A null target stops in the
// root's coordinates.
Point View::convertPoint(Point point, const View* to) const {
  Point inRoot = toRoot(this).apply(point);
  return to ? toRoot(to).inverted().apply(inRoot) : inRoot;
}

Point View::convertPointFrom(Point point, const View* from) const {
  Point inRoot = from ? toRoot(from).apply(point) : point;
  return toRoot(this).inverted().apply(inRoot);
}

Rect View::convertRect(const Rect& rect, const View* to) const {
  Transform t = toRoot(this);
  if (to) t = t.concat(toRoot(to).inverted());
  return t.apply(rect);
}

Rect View::convertRectFrom(const Rect& rect, const View* from) const {
  Transform t = from ? toRoot(from) : Transform{};
  t = t.concat(toRoot(this).inverted());
  return t.apply(rect);
}

// ----- layout

void View::autoresizeSubviews(Size oldSize) {
  if (!autoresizesSubviews_) return;
  for (auto& child : subviews_) child->applyAutoresizing(oldSize, bounds_.size());
}

void View::applyAutoresizing(Size oldParent, Size newParent) {
  unsigned m = autoresizingMask_;
  if (m == kAutoresizingNone) return;
  Rect f = frame();
  autoresizeAxis(f.x, f.width, oldParent.width, newParent.width, m & kFlexibleLeftMargin,
                 m & kFlexibleWidth, m & kFlexibleRightMargin);
  autoresizeAxis(f.y, f.height, oldParent.height, newParent.height, m & kFlexibleTopMargin,
                 m & kFlexibleHeight, m & kFlexibleBottomMargin);
  // setFrame() autoresizes this view's own children in turn, so the change runs down the tree; an
  // unchanged frame stops it here.
  if (f != frame()) setFrame(f);
}

void View::setNeedsLayout() {
  needsLayout_ = true;
  setNeedsDisplay();
}

void View::layoutIfNeeded() {
  TW_UI_ASSERT_MAIN();
  std::shared_ptr<View> self = weak_from_this().lock();  // layout may remove this view
  if (needsLayout_) {
    // Cleared before the call, so a setNeedsLayout() made during layout stays set for the next
    // pass.
    needsLayout_ = false;
    layoutSubviews();
  }
  // The copy keeps the loop valid if layout changes the list, and the superview_ test skips
  // children removed meanwhile. Children are visited even when this view's flag was clear, so
  // setNeedsLayout() need not mark the parents.
  auto children = subviews_;
  for (auto& child : children) {
    if (child->superview_ == this) child->layoutIfNeeded();
  }
}

Size View::sizeThatFits(Size size) const {
  (void)size;
  return bounds_.size();
}

void View::sizeToFit() {
  Rect f = frame();
  Size s = sizeThatFits({f.width, f.height});
  setFrame({f.x, f.y, s.width, s.height});
}

// ----- drawing

void View::draw(GraphicsContext& context, Rect rect) {
  (void)context;
  (void)rect;
}

void View::setNeedsDisplay() {
  // Views off the screen (a popped screen, cells waiting for reuse) change nothing visible.
  if (Window* w = window()) {
    ++gDisplayGeneration;
    w->requestUpdate();
  }
}

uint64_t View::displayGeneration() { return gDisplayGeneration; }

// ----- events

bool View::canReceiveTouches() const {
  // hitTest() stops on false, so a view that is hidden or nearly transparent, say at alpha 0.005,
  // shuts its whole subtree off from touches.
  return !hidden_ && alpha_ >= 0.01 && userInteractionEnabled_;
}

bool View::pointInside(Point point) const {
  return Rect(bounds_.x, bounds_.y, bounds_.width, bounds_.height).contains(point);
}

View* View::hitTest(Point point) {
  if (!canReceiveTouches()) return nullptr;
  // As UIKit does: a point outside a view reaches none of its subviews, clipping or not, so a
  // button that sticks out of its parent is seen but not tapped there.
  if (!pointInside(point)) return nullptr;
  // Later subviews are in front, so they are asked first. The stored centre, bounds and transform
  // are used, not presentation(), so the values shown by an animation do not shift the hit area.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View& child = **it;
    Point local = child.toParentTransform().inverted().apply(point);
    if (View* hit = child.hitTest(local)) return hit;
  }
  return this;
}

void View::touchesBegan(const Touch& touch) {
  // Touches pass up the parent chain until an override handles them without calling this one.
  if (superview_) superview_->touchesBegan(touch);
}
void View::touchesMoved(const Touch& touch) {
  if (superview_) superview_->touchesMoved(touch);
}
void View::touchesEnded(const Touch& touch) {
  if (superview_) superview_->touchesEnded(touch);
}
void View::touchesCancelled(const Touch& touch) {
  if (superview_) superview_->touchesCancelled(touch);
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
  if (!recognizer) return;
  // Must come before view_ is set, since removal clears it. This keeps a recognizer on one view at
  // a time, and re-adding it moves it to the end.
  if (View* old = recognizer->view()) old->removeGestureRecognizer(*recognizer);
  recognizer->view_ = this;
  gestureRecognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const auto& r) { return r.get() == &recognizer; });
  if (it == gestureRecognizers_.end()) return;
  (*it)->view_ = nullptr;
  gestureRecognizers_.erase(it);
}

std::string View::describe() const {
  Rect f = frame();
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s (%g,%g %gx%g)", className(), f.x, f.y, f.width, f.height);
  std::string out = buf;
  // Only what departs from the plain case is added, so tag 0, full alpha and a visible view say
  // nothing.
  if (tag_ != 0) out += " tag=" + std::to_string(tag_);
  if (hidden_) out += " hidden";
  if (alpha_ < 1) {
    std::snprintf(buf, sizeof buf, " alpha=%g", alpha_);
    out += buf;
  }
  if (!userInteractionEnabled_) out += " no-touch";
  return out;
}

}  // namespace tw::ui
