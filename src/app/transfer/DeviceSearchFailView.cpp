#include "app/transfer/DeviceSearchFailView.h"

#include "app/transfer/BlueToothQuestion.h"
#include "peer/model/TpSpider.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ViewController.h"

namespace tw {

using namespace ui;

DeviceSearchFailView::DeviceSearchFailView(std::shared_ptr<TpSpider> spider)
    : View(Rect{30, 70, 260, 340}), spider_(std::move(spider)) {
  setBackgroundColor(Color::clear());
  setOpaque(false);
}

std::shared_ptr<DeviceSearchFailView> DeviceSearchFailView::create(
    std::shared_ptr<TpSpider> spider) {
  auto panel = std::make_shared<DeviceSearchFailView>(std::move(spider));
  // Has to follow make_shared: build takes shared_from_this for the weak references in the button
  // actions.
  panel->build();
  return panel;
}

std::shared_ptr<Button> DeviceSearchFailView::makeButton(Rect frame, const char* background,
                                                         const char* pressed, const char* title) {
  auto b = Button::create(frame);
  b->setBackgroundImage(Image::named(background), kStateNormal);
  // A null name leaves the highlighted background unset, as for the Bluetooth button, whose title
  // still turns white when pressed.
  if (pressed) b->setBackgroundImage(Image::named(pressed), kStateHighlighted);
  b->setTitle(title, kStateNormal);
  b->setTitleFont(Font::system(20));
  b->setTitleColor(Color::black(), kStateNormal);
  b->setTitleColor(Color::white(), kStateHighlighted);
  addSubview(b);
  return b;
}

void DeviceSearchFailView::build() {
  addSubview(ImageView::create(bounds(), Image::named("search_fail_bg")));
  addSubview(ImageView::create({60, 40, 140, 64}, Image::named("search_title")));
  auto text = Label::create({50, 104, 160, 30}, "找不到可连接设备");
  text->setTextColor(Color::white());
  text->setFont(Font::system(20));
  text->setTextAlignment(TextAlignment::kCenter);
  text->setBackgroundColor(Color::clear());
  addSubview(text);

  std::weak_ptr<DeviceSearchFailView> weak =
      std::static_pointer_cast<DeviceSearchFailView>(shared_from_this());
  // makeButton has already added the button to the panel, so the returned pointer serves only to
  // attach the action.
  makeButton({40, 145, 180, 50}, "search_bluetooch", nullptr, "开启蓝牙传输")
      ->addAction(ControlEvent::kTouchUpInside, [weak] {
        if (auto self = weak.lock()) self->bluetoochbtnPress();
      });
  makeButton({40, 200, 180, 50}, "search_tryagain", "search_tryagain_press", "重试")
      ->addAction(ControlEvent::kTouchUpInside, [weak] {
        if (auto self = weak.lock()) self->tryagainbtnPress();
      });
  makeButton({40, 255, 180, 50}, "search_cancel", "search_cancel_press", "取消")
      ->addAction(ControlEvent::kTouchUpInside, [weak] {
        if (auto self = weak.lock()) self->cancelbtnPress();
      });
}

void DeviceSearchFailView::runTimerAndLeave() {
  // The delegate hears first: removal can drop the last owning reference to the panel, after which
  // its members must not be touched.
  if (auto d = mDelegate.lock()) d->DeviceeSearchFailViewRunTimer();
  removeFromSuperview();
}

void DeviceSearchFailView::tryagainbtnPress() { runTimerAndLeave(); }

void DeviceSearchFailView::cancelbtnPress() { runTimerAndLeave(); }

void DeviceSearchFailView::bluetoochbtnPress() {
  if (spider_ && spider_->getSpiderType() == TpSpider::kWifiAndBlueTooth) {
    // Bluetooth is on already: a button that says "turn it on" must not turn it off, so it
    // only searches again.
    runTimerAndLeave();
    return;
  }
  BlueToothQuestion::ask(weakAs<AlertViewDelegate>(this));
}

void DeviceSearchFailView::clickedButtonAtIndex(AlertView& alert, int index) {
  if (!BlueToothQuestion::is(alert)) return;
  if (index == 1 && spider_ && spider_->getSpiderType() != TpSpider::kWifiAndBlueTooth) {
    spider_->setSpiderType(TpSpider::kWifiAndBlueTooth);
  }
  runTimerAndLeave();
}

}  // namespace tw
