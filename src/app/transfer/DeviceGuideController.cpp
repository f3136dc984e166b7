/*
 * Builds a fixed 320 by 460 view once, through create, and routes its three buttons to press
 * methods. The tick box changes only the stored setting, which shouldShow reads the next time it
 * is asked; the back button leaves the decision to the delegate; the start button just removes the
 * view.
 */
#include "app/transfer/DeviceGuideController.h"

#include "app/shell/BPSystem.h"
#include "app/shell/TitleLayerButton.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace tw {

using namespace ui;

DeviceGuideController::DeviceGuideController() : View(Rect{0, 0, 320, 460}) {
  setBackgroundColor(Color::white());
}

std::shared_ptr<DeviceGuideController> DeviceGuideController::create() {
  auto guide = std::make_shared<DeviceGuideController>();
  // Runs after make_shared, since build calls shared_from_this, which needs a shared_ptr that
  // already owns the guide; in the constructor it would throw.
  guide->build();
  return guide;
}

bool DeviceGuideController::shouldShow() {
  // Only the exact text "notEntry" hides the guide; "entry" and any other stored value show it.
  return BPSystem::getValueWithKey(kGuideKey) != std::string(kNotEntry);
}

void DeviceGuideController::build() {
  auto bar = ImageView::create({0, 0, 320, 44}, Image::named("title"));
  addSubview(bar);
  auto title = Label::create({0, 0, 320, 44}, "设备连接");
  title->setTextColor(Color::white());
  title->setFont(Font::system(22));
  title->setTextAlignment(TextAlignment::kCenter);
  title->setBackgroundColor(Color::clear());
  addSubview(title);

  // Actions capture the guide weakly: its buttons live inside it.
  std::weak_ptr<DeviceGuideController> weak =
      std::static_pointer_cast<DeviceGuideController>(shared_from_this());
  auto back = makeTitleLayerBackButton(6);
  back->addAction(ControlEvent::kTouchUpInside, [weak] {
    if (auto self = weak.lock()) self->backbtnPress();
  });
  // Added after the title, whose label spans the whole bar, so the button lies above it.
  addSubview(back);

  addSubview(ImageView::create({10, 60, 300, 233}, Image::named("device_guide")));

  check_ = Button::create({200, 303, 30, 30});
  check_->setImage(Image::named("guide_check_bg"), kStateNormal);
  check_->setImage(Image::named("guide_check_withselcet"), kStateSelected);
  check_->addAction(ControlEvent::kTouchUpInside, [weak] {
    if (auto self = weak.lock()) self->checkbtnPress();
  });
  addSubview(check_);
  auto never = Label::create({230, 303, 100, 30}, "不再提示");
  never->setTextColor(Color::rgb(0, 0, 1));
  never->setFont(Font::system(18));
  never->setTextAlignment(TextAlignment::kLeft);
  never->setBackgroundColor(Color::clear());
  addSubview(never);

  start_ = Button::create({5, 400, 310, 50});
  start_->setImage(Image::named("transfer_list_btn"), kStateNormal);
  start_->addAction(ControlEvent::kTouchUpInside, [weak] {
    if (auto self = weak.lock()) self->startbtnPress();
  });
  addSubview(start_);
  auto startText = Label::create({5, 400, 310, 50}, "开始发送");
  startText->setTextColor(Color::white());
  startText->setFont(Font::system(20));
  startText->setTextAlignment(TextAlignment::kCenter);
  startText->setBackgroundColor(Color::clear());
  addSubview(startText);
}

void DeviceGuideController::backbtnPress() {
  // The guide does not remove itself here; without a living delegate the press does nothing.
  if (auto d = mDelegate.lock()) d->DeviceGuideControllerSuperViewExit();
}

void DeviceGuideController::checkbtnPress() {
  // Flipped first, because the value written is read from the new state: the first tick stores
  // "notEntry", the second "entry".
  check_->setSelected(!check_->isSelected());
  BPSystem::writeValue(check_->isSelected() ? kNotEntry : kEntry, kGuideKey);
}

void DeviceGuideController::startbtnPress() { removeFromSuperview(); }

}  // namespace tw
