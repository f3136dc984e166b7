/*
 * Shows the last controller of a stack below a title bar with a back button, and slides between
 * screens when the stack changes. Push, pop and setViewControllers() first end any running slide,
 * then change the children, and then call transition(), which reads the new stack for the bar,
 * sends the appearance calls and moves the views. The closing work of a slide is kept in
 * pendingFinish_, so it can run early when another change arrives. Before the view is loaded, only
 * the stack changes, and loadView() later shows whatever is on top.
 */
#include "ui/NavigationController.h"

#include <algorithm>

#include "ui/Animation.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Window.h"

namespace tw::ui {

// The navigation controller's view: lays out the top screen when its own size changes.
class NavigationController::Container : public View {
 public:
  Container(Rect frame, NavigationController* owner) : View(frame), owner_(owner) {}
  const char* className() const override { return "NavigationView"; }
  // Called when the controller is destroyed: the view may be held elsewhere and live longer, and
  // its layout must not reach a dead owner.
  void detach() { owner_ = nullptr; }

 protected:
  void layoutSubviews() override {
    if (owner_) owner_->layoutContent();
  }

 private:
  NavigationController* owner_;
};

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) addChildViewController(std::move(root));
}

NavigationController::~NavigationController() {
  if (isViewLoaded()) {
    if (auto* c = dynamic_cast<Container*>(&view())) c->detach();
  }
}

void NavigationController::loadView() {
  auto container =
      std::make_shared<Container>(Rect{0, Window::kStatusBarHeight, Window::kScreenWidth,
                                       Window::kScreenHeight - Window::kStatusBarHeight},
                                  this);
  container->setClipsToBounds(true);
  // layoutContent() sets the frames itself, so automatic resizing would only compete with it.
  container->setAutoresizesSubviews(false);
  bar_ = std::make_shared<View>(Rect{0, 0, container->bounds().width, kBarHeight});
  bar_->setBackgroundColor(Color::rgb255(109, 132, 162));
  barTitle_ = Label::create({60, 0, container->bounds().width - 120, kBarHeight});
  barTitle_->setFont(Font::boldSystem(20));
  barTitle_->setTextColor(Color::white());
  barTitle_->setTextAlignment(TextAlignment::kCenter);
  barTitle_->setLineBreakMode(LineBreakMode::kTruncateMiddle);
  bar_->addSubview(barTitle_);
  backButton_ = Button::create({5, 7, 60, 30}, Button::Type::kCustom);
  backButton_->setTitleFont(Font::boldSystem(12));
  backButton_->setBackgroundColor(Color::rgb255(80, 100, 130));
  backButton_->setCornerRadius(5);
  // The controller holds the view and so the button; a strong reference in the action would close
  // a cycle and keep them all alive.
  std::weak_ptr<ViewController> weak = weak_from_this();
  backButton_->addAction(ControlEvent::kTouchUpInside, [weak] {
    if (auto self = std::static_pointer_cast<NavigationController>(weak.lock())) {
      self->popViewController(true);
    }
  });
  bar_->addSubview(backButton_);
  setView(container);
  if (ViewController* top = topViewController()) {
    container->addSubview(top->viewShared());
  }
  // The bar is added after the top screen so that it lies above it; transition() keeps this order.
  container->addSubview(bar_);
  updateBar();
  layoutContent();
}

Rect NavigationController::contentFrame() const {
  Rect b = const_cast<NavigationController*>(this)->view().bounds();
  if (barHidden_) return b;
  return {b.x, b.y + kBarHeight, b.width, b.height - kBarHeight};
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  Rect b = view().bounds();
  bar_->setFrame({0, 0, b.width, kBarHeight});
  bar_->setHidden(barHidden_);
  // The margins of 70 points on both sides keep the title centred and clear of the back button: a
  // bar 320 wide leaves 180. Below 140 the width stays at 0 rather than turning negative.
  barTitle_->setFrame({70, 0, std::max(0.0, b.width - 140), kBarHeight});
  // During a slide the animation sets the frames of the screens, and its finish step puts the new
  // one in place.
  if (isTransitioning()) return;
  if (ViewController* top = topViewController(); top && top->isViewLoaded()) {
    top->view().setFrame(contentFrame());
  }
}

ViewController* NavigationController::topViewController() const {
  auto& stack = viewControllers();
  return stack.empty() ? nullptr : stack.back().get();
}

ViewController* NavigationController::visibleViewController() const {
  ViewController* top = topViewController();
  if (presentedViewController()) {
    // Presented screens can present others in turn; the last of that chain is the one in front.
    ViewController* p = presentedViewController();
    while (p->presentedViewController()) p = p->presentedViewController();
    return p;
  }
  return top;
}

std::vector<ViewController*> NavigationController::appearanceChildren() const {
  if (ViewController* top = topViewController()) return {top};
  return {};
}

bool NavigationController::onScreen() const {
  // A controller that is still appearing counts too, so a change made at that moment also sends
  // appearance calls to its screens.
  return isViewLoaded() && const_cast<NavigationController*>(this)->view().window() &&
         (isVisible() || appearance_ == Appearance::kAppearing);
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  (void)animated;
  if (barHidden_ == hidden) return;
  barHidden_ = hidden;
  if (isViewLoaded()) {
    layoutContent();
    view().setNeedsDisplay();
  }
}

void NavigationController::titleChanged(ViewController& controller) {
  if (&controller == topViewController() && isViewLoaded()) updateBar();
}

void NavigationController::updateBar() {
  // The bar does not exist until loadView() has run, which calls this again.
  if (!bar_) return;
  auto& stack = viewControllers();
  ViewController* top = topViewController();
  barTitle_->setText(top ? top->title() : std::string());
  bool canGoBack = stack.size() > 1;
  backButton_->setHidden(!canGoBack);
  if (canGoBack) {
    const std::string& previous = stack[stack.size() - 2]->title();
    backButton_->setTitle(previous.empty() ? "Back" : previous);
  }
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller,
                                              bool animated) {
  TW_UI_ASSERT_MAIN();
  if (!controller) return;
  auto& stack = viewControllers();
  // A controller can be on the stack only once; pushing it again does nothing.
  if (std::find(stack.begin(), stack.end(), controller) != stack.end()) return;
  finishTransition();
  // Taken before the new child is added, since after that the back of the stack is the new screen.
  std::shared_ptr<ViewController> from = stack.empty() ? nullptr : stack.back();
  addChildViewController(controller);
  transition(from, controller, true, animated, {});
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  auto& stack = viewControllers();
  // The root screen cannot be popped.
  if (stack.size() < 2) return nullptr;
  auto popped = popToViewController(*stack[stack.size() - 2], animated);
  return popped.empty() ? nullptr : popped.back();
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    ViewController& controller, bool animated) {
  TW_UI_ASSERT_MAIN();
  finishTransition();
  auto stack = viewControllers();  // a copy: children change below
  auto it = std::find_if(stack.begin(), stack.end(),
                         [&](const auto& vc) { return vc.get() == &controller; });
  // A controller that is not on the stack, or is already on top, leaves nothing to pop.
  if (it == stack.end() || it + 1 == stack.end()) return {};
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack.end());
  std::shared_ptr<ViewController> from = stack.back();
  std::shared_ptr<ViewController> to = *it;
  // They leave the stack at once; the top one is released when its slide ends.
  for (auto& vc : popped) {
    std::erase(children_, vc);
  }
  for (auto& vc : popped) {
    // Popping A, B, C, D to B detaches C now, while D keeps its parent until transition() has
    // finished with it.
    if (vc != from) vc->setParent(nullptr);
  }
  transition(from, to, false, animated, popped);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(
    bool animated) {
  auto& stack = viewControllers();
  if (stack.empty()) return {};
  return popToViewController(*stack.front(), animated);
}

void NavigationController::setViewControllers(
    std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
  finishTransition();
  std::shared_ptr<ViewController> from =
      viewControllers().empty() ? nullptr : viewControllers().back();
  std::vector<std::shared_ptr<ViewController>> released;
  for (auto& vc : viewControllers()) {
    if (std::find(controllers.begin(), controllers.end(), vc) == controllers.end()) {
      released.push_back(vc);
    }
  }
  // Everything is detached and added again so that the children take exactly the order of the new
  // list.
  for (auto& vc : viewControllers()) vc->setParent(nullptr);
  children_.clear();
  for (auto& vc : controllers) addChildViewController(vc);
  if (from && std::find(controllers.begin(), controllers.end(), from) != controllers.end()) {
    // The old top stays on the stack: it is not leaving, only perhaps being covered.
  }
  std::shared_ptr<ViewController> to = controllers.empty() ? nullptr : controllers.back();
  // The same screen stays on top, so nothing slides, but the back button may have changed.
  if (from == to) {
    updateBar();
    return;
  }
  // Going from A, B to A, B, C slides forward because B is still on the stack; going to A, C
  // slides back because B has left it.
  bool forward =
      !from || std::find(controllers.begin(), controllers.end(), from) != controllers.end();
  if (from && std::find(controllers.begin(), controllers.end(), from) == controllers.end()) {
    from->setParent(this);  // until its slide ends
  }
  transition(from, to, forward, animated, released);
}

void NavigationController::transition(std::shared_ptr<ViewController> from,
                                      std::shared_ptr<ViewController> to, bool forward,
                                      bool animated,
                                      std::vector<std::shared_ptr<ViewController>> released) {
  if (!isViewLoaded()) {
    // There are no views to move, so the leaving controllers are released at once.
    for (auto& vc : released) vc->setParent(nullptr);
    return;
  }
  updateBar();
  View& container = view();
  bool visible = onScreen();
  // Off screen there is no slide and no appearance call; the views are just swapped.
  if (!visible) animated = false;
  Rect target = contentFrame();
  // The leaving screen hears first, as on the phone.
  if (visible && from) from->beginAppearance(false, animated);
  if (visible && to) to->beginAppearance(true, animated);
  std::shared_ptr<View> toView = to ? to->viewShared() : nullptr;
  std::shared_ptr<View> fromView = from && from->isViewLoaded() ? from->viewShared() : nullptr;
  if (toView) {
    // The arriving view goes directly above the leaving one, which keeps both under the bar.
    if (fromView && fromView->superview() == &container) {
      container.insertSubviewAbove(toView, *fromView);
    } else {
      container.insertSubviewBelow(toView, *bar_);
    }
  }
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // The closure is copied into pendingFinish_ and into the animation's completion. Both copies
  // share this flag, so whichever runs first does the work and the other returns.
  auto done = std::make_shared<bool>(false);
  NavigationController* self = this;
  auto finish = [weakSelf, self, from, to, fromView, toView, released, done, visible, target] {
    if (*done) return;
    *done = true;
    // A controller freed while its transition ran has nothing left to finish.
    auto keep = weakSelf.lock();
    if (!keep) return;
    self->pendingFinish_ = nullptr;
    if (fromView && fromView != toView) fromView->removeFromSuperview();
    // A slide that is cut short still ends with the screen at its final place.
    if (toView) toView->setFrame(target);
    if (visible) {
      if (from) from->endAppearance();
      if (to) to->endAppearance();
    }
    for (auto& vc : released) {
      // A controller that has meanwhile been given another parent keeps it.
      if (vc->parentViewController() == self) vc->setParent(nullptr);
    }
  };
  if (!animated || !toView) {
    finish();
    return;
  }
  pendingFinish_ = finish;
  double w = target.width;
  // With a width of 320, a push brings the new screen from x = 320 to 0 while the old one moves to
  // -320; a pop runs the other way.
  toView->setFrame(target.offsetBy(forward ? w : -w, 0));
  animate(
      kTransitionDuration,
      [&] {
        toView->setFrame(target);
        if (fromView) fromView->setFrame(fromView->frame().offsetBy(forward ? -w : w, 0));
      },
      [finish](bool) { finish(); }, AnimationOptions{0, AnimationCurve::kEaseOut});
}

void NavigationController::finishTransition() {
  if (!pendingFinish_) return;
  // Moved out before the call, because finish() clears pendingFinish_ and would otherwise destroy
  // the closure while it runs.
  auto finish = std::move(pendingFinish_);
  pendingFinish_ = nullptr;
  finish();
}

}  // namespace tw::ui
