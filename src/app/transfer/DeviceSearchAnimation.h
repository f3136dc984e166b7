// The turning search mark of the transfer screens: four pictures, one cycle a second, without
// end.
#pragma once

#include <memory>

#include "ui/ImageView.h"

namespace tw {

class DeviceSearchAnimation {
 public:
  // Started at once.
  static std::shared_ptr<ui::ImageView> create(ui::Rect frame);
};

}  // namespace tw
