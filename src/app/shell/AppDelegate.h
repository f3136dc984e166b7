// The application delegate: the navigation stack on the window, the two reachability
// monitors and the network status the cloud screens read, the network alerts (at most one on
// screen, at least 5 s apart), session expiry, and what each application state does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/drive/UploadManager.h"
#include "app/shell/NetworkMonitor.h"
#include "app/shell/ViewController.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"

namespace tw {

class AppDelegate : public ui::ApplicationDelegate,
                    public ui::AlertViewDelegate,
                    public std::enable_shared_from_this<AppDelegate> {
 public:
  static constexpr const char* kSessionExpireNotification = "app_session_expire";
  static constexpr const char* kHostSetting = "net.reachability_host";
  static constexpr double kHostDelay = 2.5;
  static constexpr double kInternetDelay = 3.0;
  static constexpr double kAlertSpacing = 5.0;
  static constexpr const char* kCellularMessage = "正在使用3G网络，流量费用由运营商收取";
  static constexpr const char* kNoNetworkMessage = "网络错误，请检查网络";
  static constexpr const char* kSessionExpiredMessage = "长时间未登录,请注销后重新登录";
  // The peer server could not take its port: most likely another copy of the program runs for
  // this user on this network.
  static constexpr const char* kPortTakenTitle = "提示";
  static constexpr const char* kPortTakenMessage =
      "端口2146已被占用，可能已有一个Korvin快传在运行。附近设备无法与本机互传文件，"
      "请关闭另一个后重新打开";

  // What the states ask of the engines; the defaults are the process's engines.
  struct Engines {
    ViewController::Engines root = ViewController::processEngines();
    std::function<void()> startDiscover;
    std::function<void()> stopDiscover;
    std::function<void()> startServer;
    // Whether the peer server holds its port after starting. Empty: taken as yes.
    std::function<bool()> serverListening;
    std::function<void()> bindThumbnailThread;
    // At launch: makes the Bluetooth transport known to the registry and the peer engine, so
    // the transfer home's switch can turn it on. Empty: no Bluetooth.
    std::function<void()> attachBlueTooth;
    // Empty: no monitors, and the network status stays unknown (0) without alerts.
    NetworkMonitorFactory monitors;
    // The cloud side of the upload queue.
    UploadManager::Engines uploads;
  };
  static Engines processEngines();

  // The delegate of the application for `window` (not owned; it outlives the delegate).
  explicit AppDelegate(ui::Window& window, Engines engines = processEngines());
  ~AppDelegate() override;

  static AppDelegate* shared();

  void didFinishLaunching(ui::Application&) override;
  void didBecomeActive(ui::Application&) override;
  void willResignActive(ui::Application&) override;
  void didEnterBackground(ui::Application&) override;
  void willEnterForeground(ui::Application&) override;
  void willTerminate(ui::Application&) override;

  int32_t getCurNetStatus() const { return curNetStatus; }
  // The process's upload queue, made on first use and never replaced.
  std::shared_ptr<UploadManager> getGlobalUploadManager();
  void updateWithKorvinNetwork(NetworkMonitor* monitor);
  void appSessionExpire();

  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  ui::Window& window() const { return window_; }
  ui::NavigationController* navigationController() const { return navigationController_.get(); }
  ViewController* viewController() const { return viewController_.get(); }

 private:
  void raiseNetworkAlert(const char* message);

  ui::Window& window_;
  Engines engines_;
  std::shared_ptr<ViewController> viewController_;
  std::shared_ptr<ui::NavigationController> navigationController_;
  std::shared_ptr<NetworkMonitor> hostReach;
  std::shared_ptr<NetworkMonitor> gprs3GReach;
  int32_t curNetStatus = NetStatusNone;
  bool isAlertViewShowing = false;
  bool isAlertViewShowed = false;
  std::weak_ptr<ui::AlertView> networkAlert_;
  std::weak_ptr<ui::AlertView> expiryAlert_;
  bool portAlertRaised_ = false;
  std::vector<std::shared_ptr<rt::Timer>> timers_;
  std::shared_ptr<UploadManager> mGlobalUploadManager;
  rt::NotificationCenter::Subscription reachability_;
  rt::NotificationCenter::Subscription expiry_;
};

}  // namespace tw
