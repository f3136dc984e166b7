/*
 * A function-local static holds the weak reference, so the raw pointer handed out stays valid only
 * while the controller's owner keeps it alive.
 */
#include "app/shell/WTUIManager.h"

namespace tw {

namespace {
std::weak_ptr<ui::NavigationController>& slot() {
  static std::weak_ptr<ui::NavigationController> controller;
  return controller;
}
}  // namespace

ui::NavigationController* WTUIManager::mainNavigationController() { return slot().lock().get(); }

void WTUIManager::setMainNavigationController(std::weak_ptr<ui::NavigationController> controller) {
  slot() = std::move(controller);
}

}  // namespace tw
