// One finger on the screen. The toolkit follows a single touch at a time, as the screens do.
#pragma once

#include <memory>

#include "ui/Geometry.h"

namespace tw::ui {

class View;

struct Touch {
  enum class Phase { kBegan, kMoved, kEnded, kCancelled };

  Phase phase = Phase::kBegan;
  Point location;            // in window coordinates
  Point previousLocation;    // in window coordinates; the same as location at kBegan
  int tapCount = 1;          // taps in quick succession at about the same place
  double timestamp = 0;      // seconds on the main loop's clock
  std::weak_ptr<View> view;  // the view the touch began in (hit testing's answer)

  // The location in `view`'s bounds coordinates.
  Point locationIn(const View& view) const;
  Point previousLocationIn(const View& view) const;
};

}  // namespace tw::ui
