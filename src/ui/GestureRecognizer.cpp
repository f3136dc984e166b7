/*
 * Recognises taps and pans by moving each recogniser through its states as touches arrive. The
 * base class remembers the last touch, and setState() runs the actions, which read the state and
 * position from the recogniser they are given. After a failure or an end, a recogniser stays in
 * that state until reset() makes it possible again.
 */
#include "ui/GestureRecognizer.h"

#include <cmath>

#include "ui/View.h"

namespace tw::ui {

GestureRecognizer::GestureRecognizer(Action action) { addAction(std::move(action)); }

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addAction(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool enabled) {
  enabled_ = enabled;
  // A gesture that has already been recognised is cancelled and its actions are told; one that is
  // still possible keeps its state.
  if (!enabled && hasRecognized()) setState(State::kCancelled);
}

Point GestureRecognizer::locationIn(const View* view) const {
  return view ? lastTouch_.locationIn(*view) : lastTouch_.location;
}

void GestureRecognizer::touchBegan(const Touch& touch) { lastTouch_ = touch; }
void GestureRecognizer::touchMoved(const Touch& touch) { lastTouch_ = touch; }
void GestureRecognizer::touchEnded(const Touch& touch) { lastTouch_ = touch; }
void GestureRecognizer::touchCancelled(const Touch& touch) {
  lastTouch_ = touch;
  if (hasRecognized()) {
    setState(State::kCancelled);
  } else if (state_ == State::kPossible) {
    setState(State::kFailed);
  }
}

void GestureRecognizer::reset() { state_ = State::kPossible; }

void GestureRecognizer::fail() {
  // Only a possible recogniser can fail this way, so a gesture already begun is left alone.
  if (state_ == State::kPossible) state_ = State::kFailed;
}

void GestureRecognizer::setState(State state) {
  state_ = state;
  // Cancelling runs the actions too, so an action has to check state() before it treats the call
  // as a success. kPossible and kFailed are silent.
  if (state == State::kBegan || state == State::kChanged || state == State::kEnded ||
      state == State::kCancelled) {
    auto actions = actions_;  // an action may add more
    for (auto& action : actions) action(*this);
  }
}

// ----- tap

void TapGestureRecognizer::touchBegan(const Touch& touch) {
  GestureRecognizer::touchBegan(touch);
  start_ = touch.location;
  startTime_ = touch.timestamp;
}

void TapGestureRecognizer::touchMoved(const Touch& touch) {
  GestureRecognizer::touchMoved(touch);
  if (state() == State::kPossible && (touch.location - start_).length() > kMaxMovement) {
    setState(State::kFailed);
  }
}

void TapGestureRecognizer::touchEnded(const Touch& touch) {
  GestureRecognizer::touchEnded(touch);
  if (state() != State::kPossible) return;
  // Distance is checked again here because the lift can be at a place that no move reported.
  if ((touch.location - start_).length() > kMaxMovement ||
      touch.timestamp - startTime_ > kMaxDuration) {
    setState(State::kFailed);
  } else if (numberOfTapsRequired <= 1 || touch.tapCount % numberOfTapsRequired == 0) {
    // With two taps required, tap counts 2 and 4 are recognised while 1 and 3 fail.
    setState(State::kEnded);
  } else {
    setState(State::kFailed);
  }
}

void TapGestureRecognizer::touchCancelled(const Touch& touch) {
  GestureRecognizer::touchCancelled(touch);
}

// ----- pan

void PanGestureRecognizer::touchBegan(const Touch& touch) {
  GestureRecognizer::touchBegan(touch);
  start_ = touch.location;
  velocity_ = {};
  lastTime_ = touch.timestamp;
  if (onTouchDown) onTouchDown(touch);
}

void PanGestureRecognizer::touchMoved(const Touch& touch) {
  // The step has to be taken before the base class replaces lastTouch_ below. Speed comes from
  // this one step: 5 points in 0.01 s give 500 points per second.
  Point step = touch.location - lastTouch_.location;
  double dt = touch.timestamp - lastTime_;
  if (dt > 1e-6) {
    velocity_ = step * (1.0 / dt);
  } else {
    // Events closer together than the clock can tell: take the step as a 1/60 s move.
    velocity_ = step * 60.0;
  }
  lastTime_ = touch.timestamp;
  GestureRecognizer::touchMoved(touch);
  if (state() == State::kPossible) {
    Point moved = translation();
    if (moved.length() >= kMinMovement) {
      // canBegin is asked once per touch, when the distance is first reached: either answer leaves
      // kPossible, and after a refusal further moves are ignored.
      if (canBegin && !canBegin(moved)) {
        setState(State::kFailed);
      } else {
        setState(State::kBegan);
      }
    }
  } else if (state() == State::kBegan || state() == State::kChanged) {
    setState(State::kChanged);
  }
}

void PanGestureRecognizer::touchEnded(const Touch& touch) {
  // A finger that rested before lifting has no speed left.
  if (touch.timestamp - lastTime_ > 0.1) velocity_ = {};
  GestureRecognizer::touchEnded(touch);
  if (state() == State::kBegan || state() == State::kChanged) {
    // The lift itself does not compute a speed, so the actions read the one from the last move, or
    // zero after a rest.
    setState(State::kEnded);
  } else if (state() == State::kPossible) {
    setState(State::kFailed);
  }
}

void PanGestureRecognizer::touchCancelled(const Touch& touch) {
  GestureRecognizer::touchCancelled(touch);
}

}  // namespace tw::ui
