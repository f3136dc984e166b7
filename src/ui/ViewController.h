// A screen: it makes its view on first use (loadView, then viewDidLoad), hears when it comes
// and goes (will/did appear and disappear, in that order), presents other screens modally
// and holds child screens.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rt/RunLoop.h"
#include "ui/View.h"

namespace tw::ui {

class NavigationController;

// A weak reference to `object` seen as its interface I, for delegates and data sources. The
// object must be owned by a shared_ptr.
template <class I, class T>
std::weak_ptr<I> weakAs(T* object) {
  auto owner = object->shared_from_this();
  return std::shared_ptr<I>(owner, static_cast<I*>(object));
}

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  virtual const char* className() const { return "ViewController"; }

  // The root view, made on first use.
  View& view();
  std::shared_ptr<View> viewShared();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // ----- the life cycle, for subclasses
  // Makes the view; the default is a plain view the size of the application frame.
  virtual void loadView();
  virtual void viewDidLoad() {}
  // After a memory warning dropped the view of a screen that was not showing.
  virtual void viewDidUnload() {}
  // The default drops the view when it is not on a window (and calls viewDidUnload).
  virtual void didReceiveMemoryWarning();
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }

  // True between viewDidAppear and viewWillDisappear.
  bool isVisible() const { return appearance_ == Appearance::kAppeared; }

  // ----- relations (none owned upwards)
  ViewController* parentViewController() const { return parent_; }
  NavigationController* navigationController() const;
  void addChildViewController(std::shared_ptr<ViewController> child);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const {
    return children_;
  }

  // ----- modal screens: full screen over the window, below the alerts
  void presentModalViewController(std::shared_ptr<ViewController> controller, bool animated,
                                  std::function<void()> completion = {});
  // Dismisses what this screen (or the screen it was presented by) presents.
  void dismissModalViewController(bool animated, std::function<void()> completion = {});
  ViewController* presentedViewController() const { return presented_.get(); }
  ViewController* presentingViewController() const { return presenting_; }

  // ----- timers on the main loop that hold this screen weakly: once the screen is freed
  // they never call again, so a screen that forgot to stop a repeating timer is still freed.
  // `fn` must not hold the screen itself (capture `this`, not a shared_ptr). Cancelling the
  // returned timer stops it early.
  std::shared_ptr<rt::Timer> every(double seconds, std::function<void()> fn);
  std::shared_ptr<rt::Timer> after(double seconds, std::function<void()> fn);

  // ----- appearance bookkeeping, for containers and the window: each call pair is
  // begin then end; repeated or crossing calls are folded so that the screen hears each
  // transition once, in order. Children that forward automatically hear them too.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance();

 protected:
  // Which children hear this screen's appearance calls; the default is all of them.
  virtual std::vector<ViewController*> appearanceChildren() const;
  void setParent(ViewController* parent) { parent_ = parent; }

 private:
  enum class Appearance { kDisappeared, kAppearing, kAppeared, kDisappearing };
  friend class NavigationController;

  ViewController* root();

  std::shared_ptr<View> view_;
  std::string title_;
  Appearance appearance_ = Appearance::kDisappeared;
  bool animatedTransition_ = false;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
};

}  // namespace tw::ui
