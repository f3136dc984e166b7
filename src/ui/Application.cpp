/*
 * Moves one state machine along as the window reports events, and passes memory warnings on to the
 * screens. A transition writes state_ before it calls out, so the delegate and the observers
 * already read the new state. Events that do not fit the current state are ignored. Status bar
 * calls go to the key window and leave nothing stored here.
 */
#include "ui/Application.h"

#include <vector>

#include "rt/NotificationCenter.h"
#include "ui/MainThread.h"
#include "ui/ViewController.h"
#include "ui/Window.h"

namespace tw::ui {

Application& Application::shared() {
  static Application* app = new Application();  // never destroyed: screens reach it at exit
  return *app;
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

bool Application::isStatusBarHidden() const {
  Window* w = keyWindow();
  return w && w->isStatusBarHidden();
}

void Application::setStatusBarHidden(bool hidden) {
  if (Window* w = keyWindow()) w->setStatusBarHidden(hidden);
}

// With no opener set this returns false and failedLater never runs.
bool Application::openUrl(const std::string& url, std::function<void()> failedLater) {
  return urlOpener_ && urlOpener_(url, std::move(failedLater));
}

void Application::post(const char* name) {
  rt::NotificationCenter::defaultCenter().post(name, this);
}

void Application::windowShown() {
  TW_UI_ASSERT_MAIN();
  // A window shown again from the background returns by the foreground path, so launching is not
  // announced twice.
  if (state_ == State::kBackground) {
    windowRestored();
    return;
  }
  if (state_ == State::kNotRunning) {
    state_ = State::kInactive;
    if (auto d = delegate()) d->didFinishLaunching(*this);
    post(kDidFinishLaunchingNotification);
  }
  // Tested afresh, not as an else: a first show goes from kNotRunning through kInactive to kActive
  // in one call, unless the delegate or an observer changed state_ meanwhile.
  if (state_ == State::kInactive) {
    state_ = State::kActive;
    if (auto d = delegate()) d->didBecomeActive(*this);
    post(kDidBecomeActiveNotification);
  }
}

void Application::windowMinimized() {
  TW_UI_ASSERT_MAIN();
  // Repeated minimising stops here, as state_ is already kBackground.
  if (state_ != State::kActive && state_ != State::kInactive) return;
  if (state_ == State::kActive) {
    state_ = State::kInactive;
    if (auto d = delegate()) d->willResignActive(*this);
    post(kWillResignActiveNotification);
  }
  state_ = State::kBackground;
  if (auto d = delegate()) d->didEnterBackground(*this);
  post(kDidEnterBackgroundNotification);
}

void Application::windowRestored() {
  TW_UI_ASSERT_MAIN();
  if (state_ != State::kBackground) return;
  state_ = State::kInactive;
  if (auto d = delegate()) d->willEnterForeground(*this);
  post(kWillEnterForegroundNotification);
  state_ = State::kActive;
  if (auto d = delegate()) d->didBecomeActive(*this);
  post(kDidBecomeActiveNotification);
}

void Application::windowClosed() {
  TW_UI_ASSERT_MAIN();
  // A second close, or one before launch, tells nobody. After kTerminated, windowShown() does
  // nothing until reset().
  if (state_ == State::kTerminated || state_ == State::kNotRunning) return;
  state_ = State::kTerminated;
  if (auto d = delegate()) d->willTerminate(*this);
  post(kWillTerminateNotification);
}

void Application::memoryWarning() {
  TW_UI_ASSERT_MAIN();
  if (auto d = delegate()) d->didReceiveMemoryWarning(*this);
  post(kDidReceiveMemoryWarningNotification);
  Window* w = keyWindow();
  if (!w || !w->rootViewController()) return;
  // Every screen of the window: the root, its children (a navigation stack) and what they
  // present, held while they are told.
  std::vector<std::shared_ptr<ViewController>> all;
  // The walk ends before the first screen is told, so a handler that presents or removes screens
  // cannot disturb it.
  std::vector<ViewController*> todo{w->rootViewController()};
  while (!todo.empty()) {
    ViewController* vc = todo.back();
    todo.pop_back();
    all.push_back(vc->shared_from_this());
    for (auto& child : vc->childViewControllers()) todo.push_back(child.get());
    if (vc->presentedViewController()) todo.push_back(vc->presentedViewController());
  }
  for (auto& vc : all) vc->didReceiveMemoryWarning();
}

void Application::reset() {
  state_ = State::kNotRunning;
  idleTimerDisabled_ = false;
  delegate_.reset();
  urlOpener_ = nullptr;
  networkActivityIndicatorVisible = false;
}

}  // namespace tw::ui
