// Where every screen finds the one navigation stack of the program.
#pragma once

#include <memory>

#include "ui/NavigationController.h"

namespace tw {

class WTUIManager {
 public:
  // The application delegate's navigation controller; nullptr before the launch made it.
  static ui::NavigationController* mainNavigationController();
  // Set by the application delegate at launch (and by tests); not owned.
  static void setMainNavigationController(std::weak_ptr<ui::NavigationController> controller);
};

}  // namespace tw
