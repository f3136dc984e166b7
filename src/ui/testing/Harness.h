// Drives the screens without a display: a window on a manual clock, and what a person does to
// it (taps through hit testing, drags, typing, answering alerts), plus finders, a dump of the
// view tree and a picture of the screen.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rt/Clock.h"
#include "rt/RunLoop.h"
#include "ui/Clipboard.h"
#include "ui/Geometry.h"
#include "ui/Key.h"
#include "ui/View.h"

namespace tw::ui {
class ActionSheet;
class AlertView;
class Button;
class Label;
class ScrollView;
class TextField;
class ViewController;
class Window;
}  // namespace tw::ui

namespace tw::ui::testing {

class Harness {
 public:
  // Makes the toolkit's main loop one on a manual clock bound to this thread, and a key window.
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  rt::ManualClock& clock() { return *clock_; }
  rt::RunLoop& loop() { return *loop_; }
  Window& window() { return *window_; }

  // Puts the screen on the window and, the first time, launches the application (did finish
  // launching, did become active).
  void setRoot(std::shared_ptr<ViewController> controller);

  // ----- time
  // Moves the clock in steps of at most 1/60 s, running what falls due and the layout pass
  // after each step, so timers fire in order and animations end.
  void advance(double seconds);
  // Runs posted work and the layout pass without moving the clock.
  void settle();
  // For work on other threads: runs the loop until pred() holds or `limitSeconds` of real
  // time passed. The clock moves by 1/60 s per round, as it would on a phone.
  bool runUntil(const std::function<bool()>& pred, double limitSeconds = 10);

  // ----- a finger; points in window coordinates
  // Taps the middle of the part of `view` that is on screen. True when the finger landed on the
  // view or inside it (hit testing may give the touch to something above it).
  bool tap(View& view);
  void tapAt(Point point, int taps = 1);
  void drag(Point from, Point to, int steps = 10, double seconds = 0.3);
  void touchDown(Point point);
  void touchMove(Point point);
  void touchUp(Point point);
  // A user's scroll of `view` to `offset` (drag callbacks, no finger), then the layout pass.
  void scroll(ScrollView& view, Point offset);
  // The mouse wheel over `point` (which the pointer moves to), by `delta` points of content as
  // the window turns notches into them; then the layout pass. Fingers move the pointer too.
  void wheel(Point point, Point delta);
  void zoom(ScrollView& view, double scale);

  // ----- the keyboard, to the focused text field
  void type(std::string_view utf8);
  void backspace(int times = 1);
  void pressReturn();
  // A key or shortcut as the window reads it; false when nothing took it.
  bool press(Key key, int times = 1);
  TextField* focusedTextField() const;
  // The clipboard copy and paste use while the harness lives: this harness's own.
  MemoryClipboard& clipboard() { return *clipboard_; }

  // ----- questions
  AlertView* alert() const;
  // Presses button `index` of the alert on screen; false when none is up or no such button.
  bool answerAlert(int index);
  ActionSheet* actionSheet() const;
  bool answerActionSheet(int index);

  // ----- the application
  void minimize();
  void restore();
  void close();
  void memoryWarning();

  // ----- finders, over the window's tree, among the views a person can see
  View* find(const std::function<bool(View&)>& pred) const;
  std::vector<View*> findAll(const std::function<bool(View&)>& pred) const;
  template <class T>
  T* find(const std::function<bool(T&)>& pred = {}) const {
    View* v = find([&](View& view) {
      auto* t = dynamic_cast<T*>(&view);
      return t && (!pred || pred(*t));
    });
    return static_cast<T*>(v);
  }
  template <class T>
  std::vector<T*> findAll(const std::function<bool(T&)>& pred = {}) const {
    std::vector<T*> out;
    for (View* v : findAll([&](View& view) {
           auto* t = dynamic_cast<T*>(&view);
           return t && (!pred || pred(*t));
         })) {
      out.push_back(static_cast<T*>(v));
    }
    return out;
  }
  Label* label(std::string_view text) const;
  Button* button(std::string_view title) const;
  View* viewWithTag(int tag) const;
  View* viewOfClass(std::string_view className) const;
  // True when the view and all its ancestors are shown (not hidden, alpha at least 0.01) and
  // it is on the window.
  static bool isShowing(const View& view);
  // Where the view is, in window coordinates.
  static Rect windowFrame(const View& view);

  // An indented line per view: class, frame, tag, texts, titles, picture names, states.
  std::string dump() const;
  // Draws the window and writes it as PNG; false (logged) when it could not.
  bool png(const std::filesystem::path& path) const;

 private:
  std::shared_ptr<rt::ManualClock> clock_;
  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<Window> window_;
  std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
  bool launched_ = false;
};

}  // namespace tw::ui::testing
