/*
 * Drives a view tree without a desktop window, on a run loop whose clock moves only when told to.
 * Touches, keys and wheel turns go straight into the Window, and settle() then runs posted work
 * and layout, so a caller sees the finished result. advance() moves the clock in small steps,
 * while runUntil() also lets real time pass for work on other threads. The finders search the tree
 * from the window down and leave out hidden subtrees. The main loop, clipboard, alerts and
 * application state are shared by the whole process: the constructor sets them up and the
 * destructor puts them back, so two harnesses alive at once would disturb each other.
 */
#include "ui/testing/Harness.h"

#include <chrono>
#include <thread>

#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/ScrollView.h"
#include "ui/TextField.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/render/Renderer.h"

namespace tw::ui::testing {
namespace {

constexpr double kStep = 1.0 / 60;
constexpr double kTapHold = 0.05;  // seconds a tapping finger rests on the glass

// Visits parents before children. A false from visit skips that view's subtree only; its siblings
// are still visited.
void walk(View& view, const std::function<bool(View&)>& visit) {
  if (!visit(view)) return;
  // A copy, so a visitor that adds or removes subviews does not upset the loop.
  auto children = view.subviews();
  for (auto& child : children) walk(*child, visit);
}

void dumpInto(const View& view, int depth, std::string& out) {
  out.append(size_t(depth) * 2, ' ');
  out += view.describe();
  out += '\n';
  for (auto& child : view.subviews()) dumpInto(*child, depth + 1, out);
}

}  // namespace

Harness::Harness()
    : clock_(std::make_shared<rt::ManualClock>(1000.0)), loop_(rt::RunLoop::create(clock_)) {
  // The loop and clipboard go in first, so that the resets and the new window below already work
  // with them.
  setMainLoop(loop_);
  Clipboard::setGeneral(clipboard_);
  AlertView::dismissAllSilently();
  Application::shared().reset();
  window_ = std::make_shared<Window>();
  window_->makeKeyAndVisible();
  settle();
}

Harness::~Harness() {
  AlertView::dismissAllSilently();
  if (ActionSheet* sheet = ActionSheet::visibleSheet()) sheet->dismiss(sheet->cancelButtonIndex());
  window_->setRootViewController(nullptr);
  window_.reset();
  // Work posted by the teardown runs here, while this loop is still the main one.
  loop_->runPending();
  Application::shared().reset();
  Clipboard::setGeneral(nullptr);
  setMainLoop(nullptr);
}

void Harness::setRoot(std::shared_ptr<ViewController> controller) {
  window_->setRootViewController(std::move(controller));
  // Only the first root reports the launch, and only once its controller is in place.
  if (!launched_) {
    launched_ = true;
    Application::shared().windowShown();
  }
  settle();
}

// ----- time

void Harness::settle() {
  // Posted work can call for layout and layout can post work, so both repeat until a round runs
  // nothing. A task posted by the first layout runs in round two, and round three ends the loop.
  // The cap of 16 keeps work that reposts itself from hanging the caller.
  for (int i = 0; i < 16; ++i) {
    size_t ran = loop_->runPending();
    window_->layoutPass();
    if (ran == 0) break;
  }
}

// Steps at 60 a second, so timers and animations see the moments in between: 0.05 seconds is three
// steps. Zero seconds only settles.
void Harness::advance(double seconds) {
  double end = clock_->now() + seconds;
  settle();
  while (clock_->now() < end) {
    double step = std::min(kStep, end - clock_->now());
    // Rounding can leave a sliver of time that is not worth a step; setting the clock to end below
    // makes up for it.
    if (step < 1e-9) break;
    clock_->advance(step);
    settle();
  }
  clock_->set(end);
  settle();
}

bool Harness::runUntil(const std::function<bool()>& pred, double limitSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (!pred()) {
    // The limit is in real time, not the loop's. Each pass moves the clock by 1/60 second but
    // sleeps about a millisecond, so a limit of 1 second can cover up to some 16 seconds of loop
    // time. The predicate gets one last try at the deadline.
    if (std::chrono::steady_clock::now() > deadline) return pred();
    advance(kStep);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ----- a finger

Rect Harness::windowFrame(const View& view) { return view.convertRect(view.bounds(), nullptr); }

bool Harness::tap(View& view) {
  settle();
  Rect r = windowFrame(view).intersection(window_->bounds());
  // The part not clipped away by the view's ancestors.
  for (const View* a = view.superview(); a; a = a->superview()) {
    if (a->clipsToBounds()) r = r.intersection(windowFrame(*a));
  }
  // Nothing of the view can be touched, so no touch is sent.
  if (r.empty()) return false;
  Point p = r.center();
  View* hit = window_->hitTestWindow(p);
  // Decided before the tap, whose action may change or remove views. The tap is sent even if
  // another view covers this one, as a real finger would do; the result is then false.
  bool reached = hit && hit->isDescendantOf(view);
  tapAt(p);
  return reached;
}

void Harness::tapAt(Point point, int taps) {
  for (int i = 0; i < taps; ++i) {
    touchDown(point);
    advance(kTapHold);
    touchUp(point);
    // Two taps go down at 0 and 0.10 seconds and up at 0.05 and 0.15; there is no pause after the
    // last.
    if (i + 1 < taps) advance(kTapHold);
  }
}

void Harness::touchDown(Point point) {
  settle();
  window_->setPointerLocation(point);
  window_->sendTouch(Touch::Phase::kBegan, point);
  settle();
}

void Harness::touchMove(Point point) {
  window_->setPointerLocation(point);
  window_->sendTouch(Touch::Phase::kMoved, point);
  settle();
}

void Harness::touchUp(Point point) {
  window_->sendTouch(Touch::Phase::kEnded, point);
  settle();
}

void Harness::drag(Point from, Point to, int steps, double seconds) {
  if (steps < 1) steps = 1;
  touchDown(from);
  for (int i = 1; i <= steps; ++i) {
    advance(seconds / steps);
    // From x = 0 to 100 in 4 steps, the moves land on 25, 50, 75 and 100, so the finger is already
    // at its goal when it lifts.
    double k = double(i) / steps;
    touchMove({from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k});
  }
  touchUp(to);
}

void Harness::scroll(ScrollView& view, Point offset) {
  settle();
  view.userScroll(offset);
  settle();
}

void Harness::wheel(Point point, Point delta) {
  settle();
  window_->setPointerLocation(point);
  window_->wheel(point, delta);
  settle();
}

void Harness::zoom(ScrollView& view, double scale) {
  settle();
  Rect b = view.bounds();
  // The bounds' origin is the content offset, so this is the content point in the middle of the
  // visible part.
  view.pinch(scale, b.center());
  settle();
}

// ----- the keyboard

void Harness::type(std::string_view utf8) {
  window_->insertText(utf8);
  settle();
}

void Harness::backspace(int times) {
  for (int i = 0; i < times; ++i) window_->deleteBackward();
  settle();
}

void Harness::pressReturn() {
  window_->pressReturn();
  settle();
}

bool Harness::press(Key key, int times) {
  bool took = false;
  // pressKey stands first in the ||, so every press is sent even after one was taken.
  for (int i = 0; i < times; ++i) took = window_->pressKey(key) || took;
  settle();
  return took;
}

TextField* Harness::focusedTextField() const { return window_->focusedTextField(); }

// ----- questions

AlertView* Harness::alert() const { return AlertView::visibleAlert(); }

bool Harness::answerAlert(int index) {
  AlertView* a = alert();
  // An index without a button is refused before anything is pressed.
  if (!a || index < 0 || index >= a->numberOfButtons()) return false;
  a->press(index);
  settle();
  return true;
}

ActionSheet* Harness::actionSheet() const { return ActionSheet::visibleSheet(); }

bool Harness::answerActionSheet(int index) {
  ActionSheet* s = actionSheet();
  if (!s || index < 0 || index >= s->numberOfButtons()) return false;
  s->press(index);
  settle();
  return true;
}

// ----- the application

void Harness::minimize() {
  Application::shared().windowMinimized();
  settle();
}

void Harness::restore() {
  Application::shared().windowRestored();
  settle();
}

void Harness::close() {
  Application::shared().windowClosed();
  settle();
}

void Harness::memoryWarning() {
  Application::shared().memoryWarning();
  settle();
}

// ----- finders

bool Harness::isShowing(const View& view) {
  const View* v = &view;
  for (; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() < 0.01) return false;
    // Stops with v on the topmost view rather than null, so the check below can tell a tree in a
    // window from a detached one. Clipping and position are not looked at.
    if (!v->superview()) break;
  }
  return dynamic_cast<const Window*>(v) != nullptr;
}

View* Harness::find(const std::function<bool(View&)>& pred) const {
  View* found = nullptr;
  walk(*window_, [&](View& v) {
    // walk cannot be stopped outright, so after a match each remaining view is turned away here.
    // The result is the first match with parents before children, or null.
    if (found || v.isHidden() || v.alpha() < 0.01) return false;
    if (pred(v)) {
      found = &v;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<View*> Harness::findAll(const std::function<bool(View&)>& pred) const {
  std::vector<View*> out;
  walk(*window_, [&](View& v) {
    if (v.isHidden() || v.alpha() < 0.01) return false;
    if (pred(v)) out.push_back(&v);
    // Goes on below a match, so nested matches are listed too.
    return true;
  });
  return out;
}

Label* Harness::label(std::string_view text) const {
  return find<Label>([&](Label& l) { return l.text() == text; });
}

Button* Harness::button(std::string_view title) const {
  return find<Button>([&](Button& b) { return b.currentTitle() == title; });
}

View* Harness::viewWithTag(int tag) const {
  return find([&](View& v) { return v.tag() == tag; });
}

View* Harness::viewOfClass(std::string_view className) const {
  return find([&](View& v) { return className == v.className(); });
}

std::string Harness::dump() const {
  std::string out;
  dumpInto(*window_, 0, out);
  return out;
}

bool Harness::png(const std::filesystem::path& path) const {
  window_->layoutPass();
  // A buffer of its own, at the display scale as no scale is given, so the PNG's pixel size
  // follows that scale.
  Renderer renderer(window_->bounds().size());
  renderer.render(*window_);
  return renderer.writePng(path);
}

}  // namespace tw::ui::testing
