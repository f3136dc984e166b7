/*
 * Keeps one window's screens, touches, keyboard focus and layout in step on the main thread. A
 * touch enters at sendTouch(), which on Began picks the view and recognisers that stay with it
 * until Ended or Cancelled; deliver() feeds the recognisers first and then the view, so a
 * recognition can take the touch away from the view. Keys go to the weakly held focused field or
 * turn into wheel steps at the pointer. Display changes meet in requestUpdate(), which posts one
 * layout pass however many changes ask for it.
 */
#include "ui/Window.h"

#include <algorithm>

#include "ui/Control.h"
#include "ui/GestureRecognizer.h"
#include "ui/MainThread.h"
#include "ui/ScrollView.h"
#include "ui/TextField.h"
#include "ui/ViewController.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

// Not owned: the destructor clears it when the key window goes away.
Window* gKeyWindow = nullptr;

constexpr double kMultiTapInterval = 0.35;  // seconds between taps that count together
constexpr double kMultiTapDistance = 20;    // points

}  // namespace

Window::Window() : View(Rect{0, 0, kScreenWidth, kScreenHeight}) {
  setBackgroundColor(Color::black());
}

Window::~Window() {
  if (gKeyWindow == this) gKeyWindow = nullptr;
}

Window* Window::keyWindow() { return gKeyWindow; }

void Window::makeKeyAndVisible() {
  TW_UI_ASSERT_MAIN();
  gKeyWindow = this;
  setHidden(false);
  requestUpdate();
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  TW_UI_ASSERT_MAIN();
  // Setting the same controller again must not run its appearance calls a second time.
  if (controller == root_) return;
  if (root_) {
    root_->beginAppearance(false, false);
    if (root_->isViewLoaded()) root_->view().removeFromSuperview();
    root_->endAppearance();
  }
  root_ = std::move(controller);
  if (!root_) return;
  View& rootView = root_->view();
  // The frame is set before the appearance calls, so they already see the final size.
  rootView.setFrame(applicationFrame());
  root_->beginAppearance(true, false);
  // Index 0 puts the root view behind the modal screens and alerts already in the window.
  insertSubview(root_->viewShared(), 0);
  root_->endAppearance();
}

Rect Window::applicationFrame() const {
  double top = statusBarHidden_ ? 0 : kStatusBarHeight;
  return {0, top, kScreenWidth, kScreenHeight - top};
}

void Window::setStatusBarText(std::string text) {
  statusBarText_ = std::move(text);
  setNeedsDisplay();
}

void Window::setStatusBarHidden(bool hidden) {
  if (statusBarHidden_ == hidden) return;
  statusBarHidden_ = hidden;
  // The root screen and the modal screens follow the space they were given.
  for (ViewController* vc = root_.get(); vc; vc = vc->presentedViewController()) {
    // Views placed in some other superview keep their frames. Hiding the bar turns {0, 20, 320,
    // 460} into {0, 0, 320, 480}.
    if (vc->isViewLoaded() && vc->view().superview() == this)
      vc->view().setFrame(applicationFrame());
  }
  setNeedsDisplay();
}

// ----- touches

int Window::tapCountFor(Point location, double time) {
  if (time - lastTapTime_ <= kMultiTapInterval &&
      (location - lastTapPoint_).length() <= kMultiTapDistance) {
    return lastTapCount_ + 1;
  }
  return 1;
}

void Window::sendTouch(Touch::Phase phase, Point location) {
  TW_UI_ASSERT_MAIN();
  Touch touch;
  touch.phase = phase;
  touch.location = location;
  touch.timestamp = now();
  if (phase == Touch::Phase::kBegan) {
    // The touch left open ends with its last known state, so its view and recognisers are released
    // before the new one takes over tracking_.
    if (tracking_.active) deliver(Touch::Phase::kCancelled, tracking_.touch);
    touch.previousLocation = location;
    touch.tapCount = tapCountFor(location, touch.timestamp);
    beginTouch(touch);
    return;
  }
  // Covers a stray Moved or Ended, such as one that arrives after its touch was finished.
  if (!tracking_.active) return;
  touch.previousLocation = tracking_.touch.location;
  touch.tapCount = tracking_.touch.tapCount;
  touch.view = tracking_.touch.view;
  if (phase == Touch::Phase::kEnded) {
    lastTapTime_ = touch.timestamp;
    lastTapPoint_ = location;
    lastTapCount_ = touch.tapCount;
  }
  deliver(phase, touch);
}

void Window::beginTouch(Touch touch) {
  layoutPass();  // hit testing sees what the screen shows
  tracking_ = Tracking{};
  // Set even when nothing is hit, so the touch is still followed to its end with no view and no
  // recognisers.
  tracking_.active = true;
  View* hit = hitTest(touch.location);
  if (hit) {
    tracking_.view = hit->shared_from_this();
    touch.view = tracking_.view;
  }
  tracking_.touch = touch;
  // A control's own tap wins over tap recognisers of the views around it.
  auto* control = dynamic_cast<Control*>(hit);
  bool controlTakesTaps = control && control->isEnabled();
  // Collects from the hit view outwards, so inner recognisers are fed first and get the first
  // chance to win.
  for (View* v = hit; v; v = v->superview()) {
    for (const auto& r : v->gestureRecognizers()) {
      if (!r->isEnabled()) continue;
      // Tap recognisers attached to the control itself still take part, and a disabled control
      // blocks none.
      if (controlTakesTaps && v != hit && dynamic_cast<TapGestureRecognizer*>(r.get())) continue;
      if (r->shouldReceiveTouch && !r->shouldReceiveTouch(*r, touch)) continue;
      r->reset();
      tracking_.recognizers.push_back(r);
    }
  }
  deliver(Touch::Phase::kBegan, touch);
}

void Window::deliver(Touch::Phase phase, Touch touch) {
  touch.phase = phase;
  tracking_.touch = touch;
  // A copy, because a callback may start or finish a touch and so replace tracking_ while this
  // loop runs.
  auto recognizers = tracking_.recognizers;
  for (auto& r : recognizers) {
    // Skips recognisers that an earlier one in this same loop has just made fail.
    if (!r->isActive()) continue;
    switch (phase) {
      case Touch::Phase::kBegan:
        r->touchBegan(touch);
        break;
      case Touch::Phase::kMoved:
        r->touchMoved(touch);
        break;
      case Touch::Phase::kEnded:
        r->touchEnded(touch);
        break;
      case Touch::Phase::kCancelled:
        r->touchCancelled(touch);
        break;
    }
    // Settled after each recogniser rather than after the loop, so the first to recognise stops
    // its rivals before they see this event.
    resolveRecognizers();
  }
  // Holds the view alive through its own handler, even if that handler removes it from the tree.
  std::shared_ptr<View> view = tracking_.view;
  if (view && !tracking_.viewCancelled) {
    switch (phase) {
      case Touch::Phase::kBegan:
        view->touchesBegan(touch);
        break;
      case Touch::Phase::kMoved:
        view->touchesMoved(touch);
        break;
      case Touch::Phase::kEnded:
        view->touchesEnded(touch);
        break;
      case Touch::Phase::kCancelled:
        view->touchesCancelled(touch);
        break;
    }
  }
  if (phase == Touch::Phase::kEnded || phase == Touch::Phase::kCancelled) finishTouch();
}

// Lets each recogniser that has recognised fail the active ones that have not, unless either
// side's callback agrees to run together. Two that have both recognised leave each other alone.
void Window::resolveRecognizers() {
  for (auto& winner : tracking_.recognizers) {
    if (!winner->hasRecognized()) continue;
    for (auto& other : tracking_.recognizers) {
      if (other == winner || !other->isActive() || other->hasRecognized()) continue;
      bool together = (winner->shouldRecognizeSimultaneously &&
                       winner->shouldRecognizeSimultaneously(*winner, *other)) ||
                      (other->shouldRecognizeSimultaneously &&
                       other->shouldRecognizeSimultaneously(*other, *winner));
      if (!together) other->fail();
    }
    // This runs again after every recogniser, so the flag is set first and the view gets one
    // cancel per touch. From then on deliver() sends the view nothing.
    if (winner->cancelsTouchesInView && !tracking_.viewCancelled) {
      tracking_.viewCancelled = true;
      if (tracking_.view) {
        Touch cancelled = tracking_.touch;
        cancelled.phase = Touch::Phase::kCancelled;
        tracking_.view->touchesCancelled(cancelled);
      }
    }
  }
}

void Window::finishTouch() {
  for (auto& r : tracking_.recognizers) r->reset();
  tracking_ = Tracking{};
}

// ----- text input

TextField* Window::focusedTextField() const {
  return dynamic_cast<TextField*>(focused_.lock().get());
}

void Window::setFocusedTextField(TextField* field) {
  if (field) {
    focused_ = field->weak_from_this();
  } else {
    focused_.reset();
  }
}

void Window::insertText(std::string_view utf8) {
  if (TextField* field = focusedTextField()) field->insertText(utf8);
}

void Window::deleteBackward() {
  if (TextField* field = focusedTextField()) field->deleteBackward();
}

void Window::pressReturn() {
  if (TextField* field = focusedTextField()) field->pressReturn();
}

bool Window::focusNextTextField() {
  std::vector<TextField*> fields;
  std::vector<View*> stack{this};
  while (!stack.empty()) {
    View* v = stack.back();
    stack.pop_back();
    // Skips the whole subtree: fields inside a hidden, transparent or non-interactive view cannot
    // be reached by Tab.
    if (v->isHidden() || v->alpha() < 0.01 || !v->isUserInteractionEnabled()) continue;
    if (auto* field = dynamic_cast<TextField*>(v); field && field->isEnabled()) {
      fields.push_back(field);
    }
    auto children = v->subviews();
    // Pushed in reverse so that the first child is popped first, which gives the order of the view
    // tree.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  }
  if (fields.empty()) return false;
  TextField* current = focusedTextField();
  auto at = std::find(fields.begin(), fields.end(), current);
  // With three fields and the last focused, start is 3 and 3 % 3 wraps to the first. A focus that
  // is absent or not in the list starts at 0.
  size_t start = at == fields.end() ? 0 : size_t(at - fields.begin()) + 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    TextField* next = fields[(start + i) % fields.size()];
    // Back at the current field: all the others refused the focus, so it stays put.
    if (next == current) return false;
    if (next->becomeFirstResponder()) return true;
  }
  return false;
}

bool Window::pressKey(Key key) {
  // Points one arrow key scrolls: a wheel notch's worth.
  constexpr double kArrowStep = 40;
  TextField* field = focusedTextField();
  switch (key) {
    case Key::kReturn:
      if (!field) return false;
      field->pressReturn();
      return true;
    case Key::kBackspace:
      return field && field->deleteBackward();
    case Key::kDelete:
      return field && field->deleteForward();
    case Key::kHome:
      return field && field->moveCaret(TextField::CaretMove::kStart);
    case Key::kEnd:
      return field && field->moveCaret(TextField::CaretMove::kEnd);
    case Key::kSelectAll:
      return field && field->selectAll();
    case Key::kCopy:
      return field && field->copy();
    case Key::kCut:
      return field && field->cut();
    case Key::kPaste:
      return field && field->paste();
    case Key::kTab:
      return focusNextTextField();
    case Key::kLeft:
      // With a field focused, left and right belong to the caret and do not scroll even when the
      // caret cannot move. Up and down scroll whether or not a field is focused.
      if (field) return field->moveCaret(TextField::CaretMove::kLeft);
      return wheel(pointer_, {-kArrowStep, 0});
    case Key::kRight:
      if (field) return field->moveCaret(TextField::CaretMove::kRight);
      return wheel(pointer_, {kArrowStep, 0});
    case Key::kUp:
      return wheel(pointer_, {0, -kArrowStep});
    case Key::kDown:
      return wheel(pointer_, {0, kArrowStep});
  }
  return false;
}

bool Window::wheel(Point point, Point delta) {
  for (View* v = hitTestWindow(point); v; v = v->superview()) {
    if (auto* scroll = dynamic_cast<ScrollView*>(v)) {
      // The innermost scroll view takes the step and the search ends, so an outer one gets nothing
      // even if this one is at its limit.
      scroll->wheel(delta);
      return true;
    }
  }
  return false;
}

// ----- frames

void Window::requestUpdate() {
  if (updateScheduled_) return;
  updateScheduled_ = true;
  // Weak, so a pending pass neither keeps the window alive nor touches it after destruction.
  std::weak_ptr<View> weak = weak_from_this();
  mainLoop().post([weak] {
    if (auto self = std::static_pointer_cast<Window>(weak.lock())) {
      // Cleared before the pass, so a change made during layout can schedule another.
      self->updateScheduled_ = false;
      self->layoutPass();
    }
  });
}

void Window::layoutPass() {
  TW_UI_ASSERT_MAIN();
  // A layout may change what others lay out (a table's cells): go round until settled.
  for (int round = 0; round < 8; ++round) {
    layoutIfNeeded();
    bool pending = false;
    std::vector<View*> stack{this};
    while (!stack.empty() && !pending) {
      View* v = stack.back();
      stack.pop_back();
      if (v->needsLayout()) pending = true;
      for (auto& child : v->subviews()) stack.push_back(child.get());
    }
    if (!pending) break;
  }
}

bool Window::needsDisplay() const { return drawnGeneration_ != displayGeneration(); }

void Window::markDrawn() { drawnGeneration_ = displayGeneration(); }

// Paints the whole status bar whatever part was asked for, and nothing while it is hidden.
void Window::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  if (statusBarHidden_) return;
  context.fillRect({0, 0, kScreenWidth, kStatusBarHeight}, Color::black());
  TextStyle style;
  style.font = Font::boldSystem(12);
  style.color = Color::white();
  style.alignment = TextAlignment::kCenter;
  context.drawText(statusBarText_, {0, 0, kScreenWidth, kStatusBarHeight}, style);
}

void Window::addTopmostView(std::shared_ptr<View> view) {
  if (!view) return;
  // Drops dead entries and any earlier entry for this view, so adding it again moves it to the end
  // of the list.
  topmost_.erase(std::remove_if(topmost_.begin(), topmost_.end(),
                                [&](const auto& w) { return w.expired() || w.lock() == view; }),
                 topmost_.end());
  // Must come before addSubview(), because didAddSubview() looks the view up here to tell an alert
  // from an ordinary view.
  topmost_.push_back(view);
  addSubview(std::move(view));
}

void Window::didAddSubview(View& subview) {
  // Anything added later goes below the alerts.
  bool isTop = std::any_of(topmost_.begin(), topmost_.end(),
                           [&](const auto& w) { return w.lock().get() == &subview; });
  if (isTop) return;
  // Raised in list order, so the alerts keep their order among themselves and the latest ends up
  // frontmost. Those no longer in this window are skipped.
  for (auto& w : topmost_) {
    if (auto v = w.lock(); v && v->superview() == this) bringSubviewToFront(*v);
  }
}

}  // namespace tw::ui
