// The program as the screens see it: its state (launching, active, in the background,
// terminating), the switch that keeps the screen from dimming, and the low-memory warning.
// The window layer reports the window's showing and closing; the harness does the same by hand,
// and can also take the application to the background and back, which a desktop window never
// does (minimised or hidden, the program keeps working).
//
//   window shown     -> did finish launching, then did become active
//   window minimised -> will resign active, then did enter background (harness only)
//   window restored  -> will enter foreground, then did become active (harness only)
//   window closed    -> will terminate
//
// Each step calls the delegate, then posts its notification on the default centre.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tw::ui {

class Application;
class Window;

// Not owned by the application.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void didFinishLaunching(Application&) {}
  virtual void didBecomeActive(Application&) {}
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual void didReceiveMemoryWarning(Application&) {}
};

class Application {
 public:
  enum class State { kNotRunning, kInactive, kActive, kBackground, kTerminated };

  static constexpr const char* kDidFinishLaunchingNotification =
      "UIApplicationDidFinishLaunchingNotification";
  static constexpr const char* kDidBecomeActiveNotification =
      "UIApplicationDidBecomeActiveNotification";
  static constexpr const char* kWillResignActiveNotification =
      "UIApplicationWillResignActiveNotification";
  static constexpr const char* kDidEnterBackgroundNotification =
      "UIApplicationDidEnterBackgroundNotification";
  static constexpr const char* kWillEnterForegroundNotification =
      "UIApplicationWillEnterForegroundNotification";
  static constexpr const char* kWillTerminateNotification =
      "UIApplicationWillTerminateNotification";
  static constexpr const char* kDidReceiveMemoryWarningNotification =
      "UIApplicationDidReceiveMemoryWarningNotification";

  static Application& shared();

  State state() const { return state_; }
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
  Window* keyWindow() const;

  // While set, the screen never dims or locks (the window layer keeps the screen saver off).
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }
  bool isStatusBarHidden() const;
  void setStatusBarHidden(bool hidden);
  bool networkActivityIndicatorVisible = false;

  // Hands an address to the desktop (set by the platform layer); false when none can.
  // `failedLater`, when given, runs on the main loop if the program that took the address
  // could not open it after all.
  using UrlOpener =
      std::function<bool(const std::string& url, std::function<void()> failedLater)>;
  void setUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }
  bool openUrl(const std::string& url, std::function<void()> failedLater = {});

  // ----- what happened to the window
  void windowShown();
  void windowMinimized();
  void windowRestored();
  void windowClosed();
  // A low-memory warning: the delegate, the notification, then every screen of the key
  // window (screens whose view is off the window drop it).
  void memoryWarning();

  // Back to not running, with no delegate (tests).
  void reset();

 private:
  Application() = default;
  void post(const char* name);

  State state_ = State::kNotRunning;
  bool idleTimerDisabled_ = false;
  std::weak_ptr<ApplicationDelegate> delegate_;
  UrlOpener urlOpener_;
};

}  // namespace tw::ui
