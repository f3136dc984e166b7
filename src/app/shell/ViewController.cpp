#include "app/shell/ViewController.h"

#include "app/album/LocalAlbumManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/ProductGuideView.h"
#include "app/shell/UsageReport.h"
#include "app/shell/WTUIManager.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/task/BpTaskManager.h"
#include "peer/model/TpSpider.h"

namespace tw {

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

  // The flag goes in first, so a launch that ends during the tour does not show it again.
  if (BPSystem::getValueWithKey(kBootStatusKey) != std::string(kBootStatusShown)) {
    BPSystem::writeValue(kBootStatusShown, kBootStatusKey);
    view().addSubview(ProductGuideView::create());
  }

  auto user = BPSystem::loadUserFromPlist();
  auto cart = BPSystem::loadHobcartFromPlist();
  if (user && cart) {
    BPSystem::setUser(user);
    BpFeedBox::instance().setUser(user);
    BpFeedBox::instance().setHobCart(cart);
  }
}

namespace {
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
  logoutAlert_ = alert;
  alert->show();
}

void ViewController::clickedButtonAtIndex(ui::AlertView& alert, int index) {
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
  BPSystem::cleanUserAndHobcartInfo();
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popToRootViewController(true);
}

}  // namespace tw
