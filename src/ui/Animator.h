// The bookkeeping behind animate(): which properties of which views are moving.
#pragma once

#include <functional>

namespace tw::ui {

class View;

class Animator {
 public:
  enum Property : unsigned {
    kCenter = 1u << 0,
    kBounds = 1u << 1,
    kTransform = 1u << 2,
    kAlpha = 1u << 3,
    kBackground = 1u << 4,
  };

  // Applies a change of `properties` of `view` made by `apply`: inside an animate() block it
  // starts their animation from what is shown now; outside one it ends any that runs.
  static void change(View& view, unsigned properties, const std::function<void()>& apply);
  // Ends every animation of the view (it is going away); their completions say unfinished.
  static void forget(View& view);
  // Fills the animated parts of the view's presentation at the current time.
  static void present(View& view);
};

}  // namespace tw::ui
