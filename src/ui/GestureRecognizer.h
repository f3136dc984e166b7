// Recognisers watch the touches of the view they are attached to and of its subviews, before
// the views themselves get them. When one recognises its gesture it (by default) cancels the
// touch in the view, so a tap on a background view does not also press what lies in it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/Geometry.h"
#include "ui/Touch.h"

namespace tw::ui {

class View;

class GestureRecognizer {
 public:
  enum class State { kPossible, kBegan, kChanged, kEnded, kCancelled, kFailed };
  using Action = std::function<void(GestureRecognizer&)>;

  GestureRecognizer() = default;
  explicit GestureRecognizer(Action action);
  virtual ~GestureRecognizer();
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  void addAction(Action action);
  View* view() const { return view_; }
  State state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  // Where the touch is (last was) in `view`'s coordinates; window coordinates for nullptr.
  Point locationIn(const View* view) const;

  // True (the default): a recognised gesture cancels the touch in the view it began on.
  bool cancelsTouchesInView = true;
  // Asked before a new touch is shown to this recogniser; false leaves it out of that touch.
  std::function<bool(GestureRecognizer&, const Touch&)> shouldReceiveTouch;
  // Asked when another recogniser recognised first; true lets both go on. Without it, the
  // first to recognise wins and the others fail.
  std::function<bool(GestureRecognizer&, GestureRecognizer& other)> shouldRecognizeSimultaneously;

  // The recogniser's name for dump().
  virtual const char* className() const { return "GestureRecognizer"; }

  // ----- driven by the window's touch dispatch
  virtual void touchBegan(const Touch& touch);
  virtual void touchMoved(const Touch& touch);
  virtual void touchEnded(const Touch& touch);
  virtual void touchCancelled(const Touch& touch);
  // Back to kPossible once the touch is over.
  virtual void reset();
  // Makes a possible recogniser fail (another one won).
  void fail();
  bool isActive() const {
    return state_ == State::kPossible || state_ == State::kBegan || state_ == State::kChanged;
  }
  // True for a recogniser that has begun or ended its gesture with this touch.
  bool hasRecognized() const {
    return state_ == State::kBegan || state_ == State::kChanged || state_ == State::kEnded;
  }

 protected:
  // Moves to a new state; kBegan, kChanged and kEnded call the actions.
  void setState(State state);
  Touch lastTouch_;

 private:
  friend class View;
  View* view_ = nullptr;  // the view owns the recogniser
  State state_ = State::kPossible;
  bool enabled_ = true;
  std::vector<Action> actions_;
};

// A short touch that does not wander: recognised when the finger lifts (kEnded).
class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "TapGestureRecognizer"; }

  int numberOfTapsRequired = 1;
  static constexpr double kMaxMovement = 10;    // points
  static constexpr double kMaxDuration = 0.75;  // seconds per tap

  void touchBegan(const Touch& touch) override;
  void touchMoved(const Touch& touch) override;
  void touchEnded(const Touch& touch) override;
  void touchCancelled(const Touch& touch) override;

 private:
  Point start_;
  double startTime_ = 0;
};

// A finger that moves: begins once it has moved kMinMovement points, then reports every move
// (kChanged) and the lift (kEnded). canBegin, when set, decides from the movement so far.
class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  const char* className() const override { return "PanGestureRecognizer"; }

  static constexpr double kMinMovement = 10;  // points
  std::function<bool(Point translation)> canBegin;
  // Told of every finger that comes down under the view, before it is known to be a pan.
  std::function<void(const Touch&)> onTouchDown;

  // Window coordinates moved since the touch began.
  Point translation() const { return lastTouch_.location - start_; }
  // Points per second over the last moves, in window coordinates.
  Point velocity() const { return velocity_; }

  void touchBegan(const Touch& touch) override;
  void touchMoved(const Touch& touch) override;
  void touchEnded(const Touch& touch) override;
  void touchCancelled(const Touch& touch) override;

 private:
  Point start_;
  Point velocity_;
  double lastTime_ = 0;
};

}  // namespace tw::ui
