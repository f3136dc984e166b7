// The root screen at the bottom of the stack: its start steps (discovery, the usage report,
// the main page, the tour once, the saved login restored), and logout.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/TwoLayerViewController.h"
#include "ui/AlertView.h"

namespace tw {

class ViewController : public TwoLayerViewController, public ui::AlertViewDelegate {
 public:
  static constexpr const char* kBootStatusKey = "BootStatusValue";
  static constexpr const char* kBootStatusShown = "hadShow";
  static constexpr const char* kLogoutTitle = "提示";
  static constexpr const char* kLogoutMessage = "注销将取消正在上传的任务,是否确定注销";

  // What the root screen asks of the engines; the defaults are the process's engines.
  struct Engines {
    std::function<void()> startDiscover;
    // Runs on the cloud worker thread; empty: no report.
    std::function<void()> reportUsage;
    // Forgets the member at the cloud service; no answer is awaited.
    std::function<void()> cloudLogout;
    std::function<void()> stopAllUploadTask;
    // Returns the library photos' backup marks to normal: they belong to the member.
    std::function<void()> resetPhotoStatuses;
  };
  static Engines processEngines();

  ViewController();
  explicit ViewController(Engines engines);
  const char* className() const override { return "ViewController"; }

  void viewDidLoad() override;

  // The one logout: stops the uploads, forgets the member and the stored records, and pops to
  // this screen. With uploads still waiting or running it asks first.
  void logout();
  void doLogout();
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  TrsMainPageViewController* mainPage() const { return mTrsMainPageViewController.get(); }

 private:
  Engines engines_;
  std::shared_ptr<TrsMainPageViewController> mTrsMainPageViewController;
  std::weak_ptr<ui::AlertView> logoutAlert_;
};

}  // namespace tw
