// The main page at the bottom of the stack: the title, the settings button, and the buttons
// to the peer-transfer and cloud-drive areas.
#pragma once

#include <functional>
#include <memory>

#include "app/shell/TwoLayerViewController.h"

namespace tw {

class TrsMainPageViewController : public TwoLayerViewController {
 public:
  static constexpr const char* kTitle = "Korvin快传";
  using ScreenMaker = std::function<std::shared_ptr<ui::ViewController>()>;

  const char* className() const override { return "TrsMainPageViewController"; }
  void viewDidLoad() override;

  void setbtnPress();
  void transBtPress();
  void boxBtPress();

  // The screens of the transfer and cloud areas, registered by those areas. A button whose
  // screen is not registered stays disabled.
  static void setTransferScreenMaker(ScreenMaker maker);
  static void setCloudScreenMaker(ScreenMaker maker);
  static const ScreenMaker& cloudScreenMaker();

  ui::Button* settingsButton() const { return settings_.get(); }
  ui::Button* transferButton() const { return transfer_.get(); }
  ui::Button* cloudButton() const { return cloud_.get(); }

 private:
  std::shared_ptr<ui::Button> settings_, transfer_, cloud_;
};

}  // namespace tw
