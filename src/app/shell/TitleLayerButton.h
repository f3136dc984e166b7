// The 61 x 31 buttons of the screens' title bars: a picture per state and a 14 pt title. The back
// button (" 返回" on the back pictures) sits at x 6, the button on the right at x 253.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/TwoLayerViewController.h"

namespace tw {

// The y that centres a 31-point button in the screen's title layer.
double titleLayerButtonY(TwoLayerViewController& screen);

// The buttons alone, for a bar that is not a screen's title layer.
std::shared_ptr<ui::Button> makeTitleLayerBackButton(double y);
std::shared_ptr<ui::Button> makeTitleLayerRightButton(double y, const std::string& title);

// Adds the button at y to the screen's title layer, `action` on a tap.
std::shared_ptr<ui::Button> addTitleLayerBackButton(TwoLayerViewController& screen, double y,
                                                    std::function<void()> action);
std::shared_ptr<ui::Button> addTitleLayerRightButton(TwoLayerViewController& screen, double y,
                                                     const std::string& title,
                                                     std::function<void()> action);

}  // namespace tw
