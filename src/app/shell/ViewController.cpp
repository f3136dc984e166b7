#include "app/shell/ViewController.h"

#include "app/album/LocalAlbumManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/ProductGuideView.h"
#include "app/shell/UsageReport.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferEngines.h"
#include "app/transfer/TransferSessionOpener.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/task/BpTaskManager.h"
#include "peer/action/TpActionAcception.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/model/TpDevice.h"
#include "peer/model/TpSpider.h"

namespace tw {

// The engines are looked up inside the hooks, so filling this struct starts none of them.
ViewController::Engines ViewController::processEngines() {
  Engines e;
  e.startDiscover = [] { TpSpider::defaultSpider()->startDiscover(); };
  e.reportUsage = UsageReport::fromProcess();
  e.cloudLogout = [] { BpFeedBox::instance().logout({}, nullptr); };
  e.stopAllUploadTask = [] { BpTaskManager::stopAllUploadTask(); };
  e.resetPhotoStatuses = [] {
    // Only a library already listed has photos to reset; logout does not list it.
    if (auto album = LocalAlbumManager::existingInstance()) album->resetAllItemToNormalStatus();
  };
  e.listenForRequests = [](std::weak_ptr<ITpRequestActionListener> listener) {
    TpActionExecutor::defaultExecutor()->setRequestActionListener(std::move(listener));
  };
  return e;
}

ViewController::ViewController() : ViewController(processEngines()) {}

ViewController::ViewController(Engines engines) : engines_(std::move(engines)) {}

void ViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  if (engines_.startDiscover) engines_.startDiscover();
  if (engines_.reportUsage) engines_.reportUsage();

  mTrsMainPageViewController = std::make_shared<TrsMainPageViewController>();
  addChildViewController(mTrsMainPageViewController);
  view().addSubview(mTrsMainPageViewController->viewShared());
  setTitle(TrsMainPageViewController::kTitle);

  deviceDic.clear();
  // The listener is passed weakly, so the engine does not keep this screen alive.
  if (engines_.listenForRequests)
    engines_.listenForRequests(ui::weakAs<ITpRequestActionListener>(this));

  // The flag goes in first, so a launch that ends during the tour does not show it again.
  if (BPSystem::getValueWithKey(kBootStatusKey) != std::string(kBootStatusShown)) {
    BPSystem::writeValue(kBootStatusShown, kBootStatusKey);
    view().addSubview(ProductGuideView::create());
  }

  auto user = BPSystem::loadUserFromPlist();
  auto cart = BPSystem::loadHobcartFromPlist();
  // Both records are needed: a user without a cart, or a cart without a user, leaves the app
  // logged out.
  if (user && cart) {
    BPSystem::setUser(user);
    BpFeedBox::instance().setUser(user);
    BpFeedBox::instance().setHobCart(cart);
  }
}

void ViewController::onReceiveSendFileAction(const std::vector<std::string>& names,
                                             const std::shared_ptr<TpDevice>& device,
                                             const std::shared_ptr<TpActionAcception>& acception) {
  onReceiveSendFileRequest(names, device, acception);
}

void ViewController::onReceiveSendFileRequest(
    const std::vector<std::string>& names, const std::shared_ptr<TpDevice>& device,
    const std::shared_ptr<ITpResponseConnection>& connection) {
  if (!connection) return;
  const auto id = device ? device->getPeerId() : std::nullopt;
  // The address the request came from (a Bluetooth sender has none).
  const auto from = device ? device->getIp() : std::nullopt;
  // A request that names no sender cannot be told apart from the next: it is not asked.
  if (!id || deviceDic.count(*id) || (from && promptAddresses_.count(*from))) {
    connection->responseToConnectionWithChoise(false);
    return;
  }
  deviceDic[*id] = connection;
  if (from) promptAddresses_.insert(*from);
  auto prompt =
      TransferAlertView::create(names, device, connection, TransferEngines::defaults().files);
  prompt->setDelegate(ui::weakAs<TransferAlertViewDelegate>(this));
  prompt->show();
}

void ViewController::transferAlertDidSelectButtonIndex(int index,
                                                       const std::shared_ptr<TpDevice>& device) {
  if (device) {
    if (auto id = device->getPeerId()) deviceDic.erase(*id);
    if (auto from = device->getIp()) promptAddresses_.erase(*from);
  }
  if (index != TransferAlertView::kAccepted) return;
  TransferSessionOpener::showAfterAccept(device);
}

namespace {
// May be null, which the callers take as having no uploads to stop or ask about.
std::shared_ptr<UploadManager> uploadQueue() {
  auto* app = AppDelegate::shared();
  return app ? app->getGlobalUploadManager() : nullptr;
}
}  // namespace

void ViewController::logout() {
  auto queue = uploadQueue();
  if (!queue || queue->isUploadFinished()) return doLogout();
  auto alert = ui::AlertView::create(kLogoutTitle, kLogoutMessage,
                                     ui::weakAs<ui::AlertViewDelegate>(this), "取消", {"确定"});
  // Kept only to recognise the alert later, and weakly, so this screen does not prolong its life.
  logoutAlert_ = alert;
  alert->show();
}

void ViewController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
  // The address check ignores alerts other than the logout question, and an expired pointer yields
  // null, which matches none. Index 1 is the confirming button.
  if (logoutAlert_.lock().get() == &alert && index == 1) doLogout();
}

void ViewController::doLogout() {
  if (auto queue = uploadQueue()) {
    queue->stopAllUpload();
    queue->deleteUploadList();
  }
  if (engines_.stopAllUploadTask) engines_.stopAllUploadTask();
  if (engines_.cloudLogout) engines_.cloudLogout();
  if (engines_.resetPhotoStatuses) engines_.resetPhotoStatuses();
  BPSystem::logout();
  const bool cleaned = BPSystem::cleanUserAndHobcartInfo();
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popToRootViewController(true);
  if (!cleaned) ui::AlertView::create(kLogoutTitle, kLogoutFailedMessage, {}, "确定")->show();
}

}  // namespace tw
