/*
 * Builds the main page, a settings button in the title layer and two large buttons in the content
 * layer, and pushes a new screen onto the main navigation stack for a tap. The settings screen is
 * created directly, while the transfer and cloud screens come from maker functions kept in
 * process-wide slots. Both makers have to be registered before the view loads, because viewDidLoad
 * reads them once to enable or disable the buttons.
 */
#include "app/shell/TrsMainPageViewController.h"

#include "app/shell/SettingMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "ui/Image.h"

namespace tw {

using namespace ui;

namespace {
// A function-local static is built on first use, so a maker can be registered even during static
// initialisation, whatever the order of the source files.
TrsMainPageViewController::ScreenMaker& transferMaker() {
  static TrsMainPageViewController::ScreenMaker maker;
  return maker;
}
TrsMainPageViewController::ScreenMaker& cloudMaker() {
  static TrsMainPageViewController::ScreenMaker maker;
  return maker;
}

// Drops the screen quietly when there is no main navigation controller or the maker returned null.
void push(std::shared_ptr<ViewController> screen) {
  if (auto* nav = WTUIManager::mainNavigationController(); nav && screen) {
    nav->pushViewController(std::move(screen), true);
  }
}
}  // namespace

void TrsMainPageViewController::setTransferScreenMaker(ScreenMaker maker) {
  transferMaker() = std::move(maker);
}
void TrsMainPageViewController::setCloudScreenMaker(ScreenMaker maker) {
  cloudMaker() = std::move(maker);
}

const TrsMainPageViewController::ScreenMaker& TrsMainPageViewController::cloudScreenMaker() {
  return cloudMaker();
}

void TrsMainPageViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  setTitleLayerTitle(kTitle);
  setTitle(kTitle);

  settings_ = Button::create({258, 6, 56, 31});
  settings_->setImage(Image::named("head_setting"), kStateNormal);
  settings_->setImage(Image::named("head_setting_press"), kStateHighlighted);
  settings_->addAction(ControlEvent::kTouchUpInside, [this] { setbtnPress(); });
  titleLayerView->addSubview(settings_);

  transfer_ = Button::create({7, 20, 306, 100});
  transfer_->setImage(Image::named("middle_transfer"), kStateNormal);
  transfer_->setImage(Image::named("middle_transfer_press"), kStateHighlighted);
  transfer_->addAction(ControlEvent::kTouchUpInside, [this] { transBtPress(); });
  transfer_->setEnabled(static_cast<bool>(transferMaker()));
  contentLayerView->addSubview(transfer_);

  cloud_ = Button::create({7, 135, 306, 100});
  cloud_->setImage(Image::named("middle_netbox"), kStateNormal);
  cloud_->setImage(Image::named("middle_netbox_press"), kStateHighlighted);
  cloud_->addAction(ControlEvent::kTouchUpInside, [this] { boxBtPress(); });
  cloud_->setEnabled(static_cast<bool>(cloudMaker()));
  contentLayerView->addSubview(cloud_);
}

void TrsMainPageViewController::setbtnPress() {
  push(std::make_shared<SettingMainPageViewController>());
}

void TrsMainPageViewController::transBtPress() {
  // Calling an empty std::function throws, and this public handler can be reached without the
  // disabled button, so the maker is tested again here.
  if (transferMaker()) push(transferMaker()());
}

void TrsMainPageViewController::boxBtPress() {
  if (cloudMaker()) push(cloudMaker()());
}

}  // namespace tw
