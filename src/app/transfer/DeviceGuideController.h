// The device chooser's first-use guide: a picture of how devices meet, a "不再提示" box stored
// under "DeviceGuideValue", a back button that leaves the chooser and a start button that
// takes the guide away.
#pragma once

#include <memory>

#include "ui/Button.h"
#include "ui/View.h"

namespace tw {

class DeviceGuideControllerRequestSuperViewExitDelegate {
 public:
  virtual ~DeviceGuideControllerRequestSuperViewExitDelegate() = default;
  virtual void DeviceGuideControllerSuperViewExit() = 0;
};

class DeviceGuideController : public ui::View {
 public:
  static constexpr const char* kGuideKey = "DeviceGuideValue";
  static constexpr const char* kNotEntry = "notEntry";
  static constexpr const char* kEntry = "entry";

  DeviceGuideController();
  static std::shared_ptr<DeviceGuideController> create();
  const char* className() const override { return "DeviceGuideController"; }

  // Not owned.
  std::weak_ptr<DeviceGuideControllerRequestSuperViewExitDelegate> mDelegate;

  // Whether the chooser shows the guide: until the user ticked "不再提示".
  static bool shouldShow();

  void backbtnPress();
  void checkbtnPress();
  void startbtnPress();

  ui::Button* checkButton() const { return check_.get(); }
  ui::Button* startButton() const { return start_.get(); }

 private:
  void build();
  std::shared_ptr<ui::Button> check_, start_;
};

}  // namespace tw
