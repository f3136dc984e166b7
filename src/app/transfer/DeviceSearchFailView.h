// The device chooser's panel after a minute without any device: "找不到可连接设备" with a
// Bluetooth button, "重试" and "取消". Every way out tells the chooser to count again.
#pragma once

#include <memory>

#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/View.h"

namespace tw {

class TpSpider;

class DeviceeSearchFailViewRunTimerDelegate {
 public:
  virtual ~DeviceeSearchFailViewRunTimerDelegate() = default;
  virtual void DeviceeSearchFailViewRunTimer() = 0;
};

class DeviceSearchFailView : public ui::View, public ui::AlertViewDelegate {
 public:
  explicit DeviceSearchFailView(std::shared_ptr<TpSpider> spider);
  static std::shared_ptr<DeviceSearchFailView> create(std::shared_ptr<TpSpider> spider);
  const char* className() const override { return "DeviceSearchFailView"; }

  // Not owned.
  std::weak_ptr<DeviceeSearchFailViewRunTimerDelegate> mDelegate;

  void bluetoochbtnPress();
  void tryagainbtnPress();
  void cancelbtnPress();
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

 private:
  void build();
  void runTimerAndLeave();
  std::shared_ptr<ui::Button> makeButton(ui::Rect frame, const char* background,
                                         const char* pressed, const char* title);

  std::shared_ptr<TpSpider> spider_;
};

}  // namespace tw
