// The 61 x 31 buttons of the pickers' and card editors' title bars: a picture per state and a
// 14 pt title.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell/TwoLayerViewController.h"

namespace tw {

// The y that centres a 31-point button in the screen's title layer.
double titleLayerButtonY(TwoLayerViewController& screen);

// Adds the button at (x, y) to the screen's title layer; `pressed` is the highlighted picture.
std::shared_ptr<ui::Button> addTitleLayerButton(TwoLayerViewController& screen, double x, double y,
                                                const char* normal, const char* pressed,
                                                const std::string& title,
                                                std::function<void()> action);

}  // namespace tw
