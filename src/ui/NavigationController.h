// A stack of screens: push slides a new one in from the right, pop slides the top one out.
// Only the top screen's view is on the window; only the screens that come and go hear
// appearance calls (popTo skips the ones in between).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/ViewController.h"

namespace tw::ui {

class Button;
class Label;

class NavigationController : public ViewController {
 public:
  static constexpr double kBarHeight = 44;
  static constexpr double kTransitionDuration = 0.3;

  explicit NavigationController(std::shared_ptr<ViewController> root);
  ~NavigationController() override;
  const char* className() const override { return "NavigationController"; }

  void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
  std::shared_ptr<ViewController> popViewController(bool animated);
  // Pops every screen above `controller` (which must be on the stack); returns them.
  std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController& controller,
                                                                   bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);

  // Bottom first.
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const {
    return childViewControllers();
  }
  ViewController* topViewController() const;
  // The top screen, or what it presents modally.
  ViewController* visibleViewController() const;
  bool isTransitioning() const { return static_cast<bool>(pendingFinish_); }

  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);

  void titleChanged(ViewController& controller);

 protected:
  void loadView() override;
  std::vector<ViewController*> appearanceChildren() const override;

 private:
  class Container;

  Rect contentFrame() const;
  void transition(std::shared_ptr<ViewController> from, std::shared_ptr<ViewController> to,
                  bool forward, bool animated,
                  std::vector<std::shared_ptr<ViewController>> released);
  void finishTransition();
  void updateBar();
  void layoutContent();
  bool onScreen() const;

  std::shared_ptr<View> bar_;
  std::shared_ptr<Label> barTitle_;
  std::shared_ptr<Button> backButton_;
  bool barHidden_ = false;
  std::function<void()> pendingFinish_;
};

}  // namespace tw::ui
