/*
 * Converts a touch's window coordinates to a view's; the null source stands for the root.
 */
#include "ui/Touch.h"

#include "ui/View.h"

namespace tw::ui {

Point Touch::locationIn(const View& view) const { return view.convertPointFrom(location, nullptr); }

Point Touch::previousLocationIn(const View& view) const {
  return view.convertPointFrom(previousLocation, nullptr);
}

}  // namespace tw::ui
