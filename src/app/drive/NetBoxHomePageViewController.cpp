/*
 * Lays out three large buttons and a login button, and routes a tap by its tag. buttonClick stores
 * the tag in mClickType, then opens the drive shell when signed in or puts up the login overlay.
 * After a successful login the overlay calls gotoNetBox, which reads the stored tag, and then
 * disappearLoginView. Taps are ignored while the overlay is held, so the tap that began the login
 * still decides the tab.
 */
#include "app/drive/NetBoxHomePageViewController.h"

#include "app/drive/TabSwitcherViewController.h"
#include "app/shell/BPSystem.h"
#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "rt/Log.h"
#include "ui/Image.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

NetBoxHomePageViewController::NetBoxHomePageViewController() {
  setTitleLayerTitleText(kTitle);
  setTitle(kTitle);
}

void NetBoxHomePageViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  const double y = titleLayerButtonY(*this);
  addTitleLayerBackButton(*this, y, [this] { backBtnTap(); });
  loginButton_ = addTitleLayerRightButton(*this, y, "登录", [this] { buttonClick(kLogin); });
  loginButton_->setShowsTouchWhenHighlighted(true);
  loginButton_->setTag(kLogin);
  loginButton_->setHidden(BPSystem::isLoged());

  struct Big {
    int tag;
    const char* normal;
    const char* highlighted;
  } bigs[] = {{kBrowse, "netbox_main_browse.png", "netbox_main_browse_h.png"},
              {kBackup, "netbox_main_backup.png", "netbox_main_backup_h.png"},
              {kPhoto, "netbox_main_photo.png", "netbox_main_photo_h.png"}};
  double top = 0;
  for (const Big& big : bigs) {
    auto b = Button::create({0, top, 320, 100});
    b->setImage(Image::named(big.normal), kStateNormal);
    b->setImage(Image::named(big.highlighted), kStateHighlighted);
    b->setShowsTouchWhenHighlighted(true);
    b->setTag(big.tag);
    // Copied because the action outlives the local array that big refers to.
    const int tag = big.tag;
    b->addAction(ControlEvent::kTouchUpInside, [this, tag] { buttonClick(tag); });
    contentLayerView->addSubview(b);
    top += 100;
  }
  mClickType = kBrowse;
}

Button* NetBoxHomePageViewController::button(int tag) const {
  if (tag == kLogin) return loginButton_.get();
  // Null before the view is loaded, and also when the tag belongs to no button.
  return contentLayerView ? dynamic_cast<Button*>(contentLayerView->viewWithTag(tag)) : nullptr;
}

void NetBoxHomePageViewController::buttonClick(int tag) {
  // The overlay is up: its own controls answer, not the buttons below it.
  if (mNetBoxLoginViewController) return;
  mClickType = tag;
  if (BPSystem::isLoged()) {
    gotoNetBox();
  } else {
    showLoginView();
  }
}

void NetBoxHomePageViewController::showLoginView() {
  mNetBoxLoginViewController = std::make_shared<NetBoxLoginViewController>();
  // The overlay gets this screen as a weak pointer; this screen owns the overlay, so a strong one
  // would keep both alive.
  mNetBoxLoginViewController->setDelegate(weakAs<LoginSucceedExitDelegate>(this));
  view().addSubview(mNetBoxLoginViewController->viewShared());
}

void NetBoxHomePageViewController::disappearLoginView() {
  if (!mNetBoxLoginViewController) return;
  // Held until the overlay's own call into this screen has returned.
  auto overlay = std::move(mNetBoxLoginViewController);
  overlay->view().removeFromSuperview();
  // The empty task only carries the last reference to a later turn of the loop. Dropped here, the
  // overlay could be destroyed while its exit() or gotoNetBox() is still on the stack.
  mainLoop().post([overlay] {});
}

void NetBoxHomePageViewController::gotoNetBox() {
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return;
  auto shell = std::make_shared<TabSwitcherViewController>();
  nav->pushViewController(shell, true);
  switch (mClickType) {
    case kBrowse:
    // The login button has no tab of its own, so it opens the file list.
    case kLogin:
      shell->gotoNetBoxList();
      break;
    case kBackup:
      shell->gotoPhotoBackup();
      break;
    case kPhoto: {
      shell->gotoNetBoxList();
      // A shell closed within the half second is not kept alive by the timer, and the photo step
      // is then skipped.
      std::weak_ptr<TabSwitcherViewController> weak = shell;
      mainLoop().after(kTakePhotoDelay, [weak] {
        if (auto s = weak.lock()) s->gotoTakePhoto();
      });
      break;
    }
    default:
      rt::logf("NetBoxHomePageViewController: no drive tab for button %d", mClickType);
      break;
  }
}

void NetBoxHomePageViewController::backBtnTap() {
  auto* nav = WTUIManager::mainNavigationController();
  // The check keeps a tap from popping some other screen when this one is no longer on top.
  if (nav && nav->topViewController() == this) nav->popViewController(true);
}

}  // namespace tw
