/*
 * Runs the life of a screen: it loads the view lazily, tracks appearance as a four-state machine
 * and stacks screens modally over a window. A begin call moves the state to appearing or
 * disappearing and the matching end call settles it, passing both on to the children. Presenting
 * and dismissing drive those pairs on the two screens involved, with the end calls made in a
 * finish callback that runs after the slide, or at once without animation. Ownership runs
 * downwards through children_ and presented_, while parent_, presenting_ and the view's
 * viewController_ are raw back pointers that must be cleared by hand.
 */
#include "ui/ViewController.h"

#include <algorithm>

#include "ui/Animation.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"

namespace tw::ui {
namespace {

constexpr double kModalDuration = 0.3;

}  // namespace

ViewController::ViewController() = default;

// The view, the children and the presented screen may be held elsewhere and outlive this object,
// so their raw pointers to it are cleared, but only where they still point here. Timers go first,
// found by the `this` that every() and after() pass as owner.
ViewController::~ViewController() {
  mainLoop().cancelAll(this);
  if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
  for (auto& child : children_) {
    if (child->parent_ == this) child->parent_ = nullptr;
  }
  if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
}

View& ViewController::view() { return *viewShared(); }

// view_ is set before viewDidLoad() runs, so that hook can call view() without loading again. A
// loadView() override must not call view() before setView(), or it would recurse.
std::shared_ptr<View> ViewController::viewShared() {
  TW_UI_ASSERT_MAIN();
  if (!view_) {
    loadView();
    // Covers an override of loadView() that set no view, so callers can dereference the result.
    if (!view_)
      setView(std::make_shared<View>(Rect{0, Window::kStatusBarHeight, Window::kScreenWidth,
                                          Window::kScreenHeight - Window::kStatusBarHeight}));
    viewDidLoad();
  }
  return view_;
}

// The old view stays in whatever parent it has; just its link to this controller is cut. After a
// null view, the next viewShared() loads again.
void ViewController::setView(std::shared_ptr<View> view) {
  if (view_ && view_->viewController_ == this) view_->viewController_ = nullptr;
  view_ = std::move(view);
  if (view_) view_->viewController_ = this;
}

void ViewController::setTitle(std::string title) {
  title_ = std::move(title);
  if (auto* nav = navigationController()) nav->titleChanged(*this);
}

void ViewController::loadView() {
  setView(std::make_shared<View>(Rect{0, Window::kStatusBarHeight, Window::kScreenWidth,
                                      Window::kScreenHeight - Window::kStatusBarHeight}));
}

void ViewController::didReceiveMemoryWarning() {
  if (view_ && !view_->window()) {
    view_->viewController_ = nullptr;
    view_.reset();
    // Called with view_ already empty: calling view() from the hook would load a new one.
    viewDidUnload();
  }
}

// The search starts at the parent, so a navigation controller does not find itself.
NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  }
  return nullptr;
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
  if (!child || child.get() == this) return;
  if (child->parent_ == this) return;
  child->removeFromParentViewController();
  child->parent_ = this;
  children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
  ViewController* p = parent_;
  if (!p) return;
  // The parent's list may hold the last reference, and erasing it would free this object in the
  // middle of the call.
  auto self = shared_from_this();
  parent_ = nullptr;
  std::erase(p->children_, self);
}

std::vector<ViewController*> ViewController::appearanceChildren() const {
  std::vector<ViewController*> out;
  for (auto& child : children_) out.push_back(child.get());
  return out;
}

ViewController* ViewController::root() {
  ViewController* r = this;
  while (r->parent_) r = r->parent_;
  return r;
}

// The state changes before the hook runs, so a repeated call from inside the hook returns early.
// Example: begin(true), begin(false), end, end gives will appear, will disappear, did disappear;
// the second end finds a settled state and does nothing.
void ViewController::beginAppearance(bool appearing, bool animated) {
  // Keeps the screen alive if a hook drops its last owner; lock() gives null instead of throwing
  // when no shared_ptr owns it.
  auto hold = weak_from_this().lock();
  if (appearing) {
    if (appearance_ == Appearance::kAppearing || appearance_ == Appearance::kAppeared) return;
    // Loading here puts viewDidLoad() before viewWillAppear().
    viewShared();
    appearance_ = Appearance::kAppearing;
    animatedTransition_ = animated;
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::kDisappearing || appearance_ == Appearance::kDisappeared) return;
    appearance_ = Appearance::kDisappearing;
    animatedTransition_ = animated;
    viewWillDisappear(animated);
  }
  for (ViewController* child : appearanceChildren()) child->beginAppearance(appearing, animated);
}

void ViewController::endAppearance() {
  auto hold = weak_from_this().lock();
  bool animated = animatedTransition_;
  if (appearance_ == Appearance::kAppearing) {
    appearance_ = Appearance::kAppeared;
    viewDidAppear(animated);
  } else if (appearance_ == Appearance::kDisappearing) {
    appearance_ = Appearance::kDisappeared;
    viewDidDisappear(animated);
  } else {
    return;
  }
  for (ViewController* child : appearanceChildren()) child->endAppearance();
}

// ----- timers

std::shared_ptr<rt::Timer> ViewController::every(double seconds, std::function<void()> fn) {
  // Empty while the constructor runs, so a timer started there would never call fn.
  std::weak_ptr<ViewController> weak = weak_from_this();
  return mainLoop().every(
      seconds,
      [weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn();
      },
      this);
}

std::shared_ptr<rt::Timer> ViewController::after(double seconds, std::function<void()> fn) {
  std::weak_ptr<ViewController> weak = weak_from_this();
  return mainLoop().after(
      seconds,
      [weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn();
      },
      this);
}

// ----- modal screens

void ViewController::presentModalViewController(std::shared_ptr<ViewController> controller,
                                                bool animated, std::function<void()> completion) {
  TW_UI_ASSERT_MAIN();
  if (!controller) return;
  // Goes up to the outermost container, then to the end of its modal chain. If that container
  // already shows B, a new screen C is presented by B.
  ViewController* host = root();
  while (host->presented_) host = host->presented_.get();
  if (controller.get() == host) return;
  host->presented_ = controller;
  controller->presenting_ = host;
  Window* w = host->isViewLoaded() ? host->view().window() : nullptr;
  // With the host off the window, just the relation is recorded: no view is placed and no
  // appearance call is made.
  if (!w) {
    if (completion) mainLoop().post(std::move(completion));
    return;
  }
  auto hostView = host->viewShared();
  Rect target = w->applicationFrame();
  host->beginAppearance(false, animated);
  auto shown = controller->viewShared();
  controller->beginAppearance(true, animated);
  if (hostView->superview() == w) {
    w->insertSubviewAbove(shown, *hostView);
  } else {
    w->addSubview(shown);
  }
  std::weak_ptr<ViewController> weakHost = host->weak_from_this();
  std::weak_ptr<ViewController> weakShown = controller;
  auto finish = [weakHost, weakShown, completion = std::move(completion)](bool) {
    auto h = weakHost.lock();
    auto s = weakShown.lock();
    // If the modal was already dismissed and released from presented_, the host must keep its view
    // and hear no end call. The completion runs either way.
    if (h && s && h->presented_ == s) {
      // The screen below is covered whole: it leaves the window until it shows again.
      if (h->isViewLoaded()) h->view().removeFromSuperview();
      h->endAppearance();
      s->endAppearance();
    }
    if (completion) completion();
  };
  if (animated) {
    // Starts one screen height down: with the status bar showing, y goes from 500 to 20.
    shown->setFrame(target.offsetBy(0, Window::kScreenHeight));
    animate(
        kModalDuration, [&] { shown->setFrame(target); }, finish);
  } else {
    shown->setFrame(target);
    finish(true);
  }
}

void ViewController::dismissModalViewController(bool animated, std::function<void()> completion) {
  TW_UI_ASSERT_MAIN();
  if (!presented_) {
    // A screen that presents nothing asks its presenter, so a modal can dismiss itself.
    if (presenting_) presenting_->dismissModalViewController(animated, std::move(completion));
    return;
  }
  auto self = shared_from_this();
  std::shared_ptr<ViewController> shown = presented_;
  // Must come before the window lookup. If A shows B and B shows C, B's view left the window when
  // C covered it; dismissing C puts it back, so B is found on a window and can slide away.
  if (shown->presented_) shown->dismissModalViewController(false);
  Window* w = shown->isViewLoaded() ? shown->view().window() : nullptr;
  if (!w) {
    presented_.reset();
    shown->presenting_ = nullptr;
    if (completion) mainLoop().post(std::move(completion));
    return;
  }
  shown->beginAppearance(false, animated);
  beginAppearance(true, animated);
  auto myView = viewShared();
  // The status bar may have changed while this view was off the window, so the old frame cannot be
  // relied on.
  myView->setFrame(w->applicationFrame());
  w->insertSubviewBelow(myView, shown->view());
  std::weak_ptr<ViewController> weakSelf = self;
  // Holds the dismissed screen strongly, because resetting presented_ may drop its last other
  // owner before it has heard viewDidDisappear().
  auto finish = [weakSelf, shown, completion = std::move(completion)](bool) {
    if (shown->isViewLoaded()) shown->view().removeFromSuperview();
    shown->presenting_ = nullptr;
    if (auto me = weakSelf.lock()) {
      if (me->presented_ == shown) me->presented_.reset();
      shown->endAppearance();
      me->endAppearance();
    } else {
      shown->endAppearance();
    }
    if (completion) completion();
  };
  if (animated) {
    Rect away = shown->view().frame().offsetBy(0, Window::kScreenHeight);
    animate(
        kModalDuration, [&] { shown->view().setFrame(away); }, finish);
  } else {
    finish(true);
  }
}

}  // namespace tw::ui
