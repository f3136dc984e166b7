#include "app/shell/AppDelegate.h"

#include "app/shell/BPSystem.h"
#include "app/shell/PlatformNetworkMonitor.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "cloud/task/BpThread.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/bluetooth/BlueToothInterface.h"
#include "peer/http/HTTPServer.h"
#include "peer/model/TpSpider.h"
#include "peer/store/ThumbnailGetter.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "rt/Settings.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

namespace {
AppDelegate* gShared = nullptr;

// Runs `fn` on the main loop: at once when already there.
void onMain(std::function<void()> fn) {
  if (isMainThread()) {
    fn();
  } else {
    mainLoop().post(std::move(fn));
  }
}
}  // namespace

AppDelegate::Engines AppDelegate::processEngines() {
  Engines e;
  e.startDiscover = [] { TpSpider::defaultSpider()->startDiscover(); };
  e.stopDiscover = [] { TpSpider::defaultSpider()->stopDiscover(); };
  e.startServer = [] { HTTPServer::server()->startServer(); };
  e.serverListening = [] { return HTTPServer::server()->port() != 0; };
  // The files of peer transfers ask this maker for their thumbnails.
  e.bindThumbnailThread = [] {
    TpFile::setThumbnailGetter(ThumbnailGetter::defaultGetterWithThread(BpThread::instance()));
  };
  e.attachBlueTooth = [] {
    BlueToothInterface::defaultBlueToothInterface()->attach(TpActionExecutor::defaultExecutor(),
                                                            TpTransports::shared());
  };
  e.monitors = PlatformNetworkMonitor::factory();
  e.uploads = UploadManager::processEngines();
  return e;
}

AppDelegate::AppDelegate(Window& window, Engines engines)
    : window_(window), engines_(std::move(engines)) {
  gShared = this;
}

AppDelegate::~AppDelegate() {
  if (gShared == this) gShared = nullptr;
}

AppDelegate* AppDelegate::shared() { return gShared; }

void AppDelegate::didFinishLaunching(Application&) {
  if (engines_.attachBlueTooth) engines_.attachBlueTooth();
  viewController_ = std::make_shared<tw::ViewController>(engines_.root);
  window_.makeKeyAndVisible();
  // One name on screen: the one the main page and About show.
  window_.setStatusBarText(TrsMainPageViewController::kTitle);
  navigationController_ = std::make_shared<NavigationController>(viewController_);
  navigationController_->setNavigationBarHidden(true);
  WTUIManager::setMainNavigationController(navigationController_);
  // The window puts its root screen below the 20-point status bar: (0, 20, 320, 460).
  window_.setRootViewController(navigationController_);

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  auto& center = rt::NotificationCenter::defaultCenter();
  reachability_ = center.addObserver(NetworkMonitor::kChangedNotification,
                                     [weak](const rt::Notification& n) {
    auto* monitor = std::any_cast<std::shared_ptr<NetworkMonitor>>(&n.object);
    if (!monitor || !*monitor) return;
    onMain([weak, m = *monitor] {
      if (auto self = weak.lock()) self->updateWithKorvinNetwork(m.get());
    });
  });
  expiry_ = center.addObserver(kSessionExpireNotification, [weak](const rt::Notification&) {
    onMain([weak] {
      if (auto self = weak.lock()) self->appSessionExpire();
    });
  });

  curNetStatus = NetStatusNone;
  if (engines_.monitors) {
    hostReach = engines_.monitors(rt::Settings::instance().string(kHostSetting, "localhost"));
    if (hostReach) hostReach->startNotifier();
    timers_.push_back(mainLoop().after(kHostDelay, [weak] {
      if (auto self = weak.lock()) self->updateWithKorvinNetwork(self->hostReach.get());
    }));
    gprs3GReach = engines_.monitors(std::nullopt);
    if (gprs3GReach) gprs3GReach->startNotifier();
    timers_.push_back(mainLoop().after(kInternetDelay, [weak] {
      if (auto self = weak.lock()) self->updateWithKorvinNetwork(self->gprs3GReach.get());
    }));
  }
  if (engines_.bindThumbnailThread) engines_.bindThumbnailThread();
}

void AppDelegate::updateWithKorvinNetwork(NetworkMonitor* monitor) {
  // A monitor the platform refused reads as no network.
  NetStatus s = monitor ? monitor->currentStatus() : NetStatusNone;
  // Starts discovery again when it was stopped (after the background, say); a running one
  // ignores it.
  if (engines_.startDiscover) engines_.startDiscover();
  if (s == curNetStatus && s != NetStatusNone) return;
  curNetStatus = s;
  if (s == NetStatusWWAN) raiseNetworkAlert(kCellularMessage);
  if (s == NetStatusNone) raiseNetworkAlert(kNoNetworkMessage);
}

void AppDelegate::raiseNetworkAlert(const char* message) {
  if (isAlertViewShowing || isAlertViewShowed) return;
  isAlertViewShowing = true;
  isAlertViewShowed = true;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  timers_.push_back(mainLoop().after(kAlertSpacing, [weak] {
    if (auto self = weak.lock()) self->isAlertViewShowed = false;
  }));
  auto alert = AlertView::create("", message, weakAs<AlertViewDelegate>(this), "确定");
  networkAlert_ = alert;
  alert->show();
}

void AppDelegate::appSessionExpire() {
  BPSystem::cleanUserAndHobcartInfo();
  // Every later refused request says the same: one alert on screen is enough.
  if (auto shown = expiryAlert_.lock(); shown && (shown->isVisible() || shown->isWaiting())) return;
  auto alert = AlertView::create("", kSessionExpiredMessage, {}, "确定");
  expiryAlert_ = alert;
  alert->show();
}

void AppDelegate::clickedButtonAtIndex(AlertView& alert, int) {
  if (networkAlert_.lock().get() == &alert) isAlertViewShowing = false;
}

void AppDelegate::didBecomeActive(Application&) {
  if (engines_.startServer) engines_.startServer();
  // Without its port the program would run with peer transfer silently off.
  if (engines_.serverListening && !portAlertRaised_ && !engines_.serverListening()) {
    portAlertRaised_ = true;
    AlertView::create(kPortTakenTitle, kPortTakenMessage, {}, "确定")->show();
  }
}

std::shared_ptr<UploadManager> AppDelegate::getGlobalUploadManager() {
  if (!mGlobalUploadManager) mGlobalUploadManager = std::make_shared<UploadManager>(engines_.uploads);
  return mGlobalUploadManager;
}

void AppDelegate::willResignActive(Application&) { getGlobalUploadManager()->stopAllUpload(); }

void AppDelegate::didEnterBackground(Application&) {
  if (engines_.stopDiscover) engines_.stopDiscover();
}

void AppDelegate::willEnterForeground(Application&) {
  if (engines_.startDiscover) engines_.startDiscover();
}

void AppDelegate::willTerminate(Application&) {
  curNetStatus = NetStatusNone;
  rt::NotificationCenter::defaultCenter().post(TpTaskManager::kAppTerminateNotification);
}

}  // namespace tw
