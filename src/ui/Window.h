// The screen: 320 x 480 points with a 20-point status bar at the top. It holds the root view
// controller's view below the status bar, the modal screens and the alerts above it, sends
// touches through hit testing and recognisers, and runs the layout pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Key.h"
#include "ui/View.h"

namespace tw::ui {

class GestureRecognizer;
class TextField;
class ViewController;

class Window : public View {
 public:
  static constexpr double kScreenWidth = 320;
  static constexpr double kScreenHeight = 480;
  static constexpr double kStatusBarHeight = 20;

  Window();
  ~Window() override;
  const char* className() const override { return "Window"; }

  // The window the application shows; set by makeKeyAndVisible().
  static Window* keyWindow();
  void makeKeyAndVisible();
  bool isKeyWindow() const { return keyWindow() == this; }

  void setRootViewController(std::shared_ptr<ViewController> controller);
  ViewController* rootViewController() const { return root_.get(); }
  // The part of the screen below the status bar (the whole screen when it is hidden): where
  // the root and modal screens' views go.
  Rect applicationFrame() const;
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden);
  // What the status bar shows (the application names itself there); empty at first.
  const std::string& statusBarText() const { return statusBarText_; }
  void setStatusBarText(std::string text);

  // ----- touches, in window coordinates
  // The view a finger at `point` would touch, or nullptr.
  View* hitTestWindow(Point point) { return hitTest(point); }
  // One finger event. Began starts a touch (ending one left open); Moved, Ended and Cancelled
  // go to the view and recognisers the touch began with.
  void sendTouch(Touch::Phase phase, Point location);
  bool isTouching() const { return tracking_.active; }

  // ----- text input, for the focused text field
  TextField* focusedTextField() const;
  void setFocusedTextField(TextField* field);  // nullptr: none
  void insertText(std::string_view utf8);
  void deleteBackward();
  void pressReturn();
  // Tab goes to the next field of the screen, in the order of the view tree, from the last back
  // to the first (with no field editing: to the first). False when no field takes the focus.
  bool focusNextTextField();

  // ----- the keyboard and the pointer (a mouse: where the wheel and the arrow keys scroll)
  // A key: to the focused text field (typing keys, the caret, the clipboard, Tab); the arrows a
  // field does not take scroll the scroll view under the pointer as a wheel's step would.
  // False when nothing took it.
  bool pressKey(Key key);
  void setPointerLocation(Point point) { pointer_ = point; }
  Point pointerLocation() const { return pointer_; }
  // A wheel's step of `delta` points of content to the scroll view under `point` (the innermost
  // one); false when there is none.
  bool wheel(Point point, Point delta);

  // ----- frames
  // Called by every setNeedsDisplay() on this window's tree: schedules one layout pass on the
  // main loop.
  void requestUpdate();
  // Lays out every view that needs it, now.
  void layoutPass();
  // True when something changed since markDrawn().
  bool needsDisplay() const;
  void markDrawn();

  void draw(GraphicsContext& context, Rect rect) override;

  // Keeps views that must stay on top (alerts) above everything added later.
  void addTopmostView(std::shared_ptr<View> view);

 protected:
  void didAddSubview(View& subview) override;

 private:
  struct Tracking {
    bool active = false;
    std::shared_ptr<View> view;  // the view the touch began in; may be null
    bool viewCancelled = false;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
    Touch touch;
  };

  void beginTouch(Touch touch);
  void deliver(Touch::Phase phase, Touch touch);
  void resolveRecognizers();
  void finishTouch();
  int tapCountFor(Point location, double time);

  std::shared_ptr<ViewController> root_;
  bool statusBarHidden_ = false;
  std::string statusBarText_;
  bool updateScheduled_ = false;
  uint64_t drawnGeneration_ = 0;
  Tracking tracking_;
  double lastTapTime_ = -1e9;
  Point lastTapPoint_;
  int lastTapCount_ = 0;
  std::weak_ptr<View> focused_;
  Point pointer_{kScreenWidth / 2, kScreenHeight / 2};  // until the mouse is seen
  std::vector<std::weak_ptr<View>> topmost_;
};

}  // namespace tw::ui
