// Animated changes of views: frame, bounds, centre, alpha, transform and background colour
// set inside animate()'s block move from what the screen shows to the new value over the
// duration, on the main loop's clock. The views take the new values at once (reading them
// gives the end values); the screen shows the in-between ones.
#pragma once

#include <functional>

namespace tw::ui {

enum class AnimationCurve { kEaseInOut, kEaseIn, kEaseOut, kLinear };

struct AnimationOptions {
  double delay = 0;
  AnimationCurve curve = AnimationCurve::kEaseInOut;
};

// Runs `changes` now and animates what they changed. `completion` runs on the main loop once
// every change has ended: finished is false when one was cut short (the same property set
// again, with or without an animation).
void animate(double duration, const std::function<void()>& changes,
             std::function<void(bool finished)> completion = {}, AnimationOptions options = {});

// True while animate() blocks or their animations are running, so the window keeps drawing.
bool animationsRunning();
// True while inside an animate() block.
bool insideAnimationBlock();

}  // namespace tw::ui
