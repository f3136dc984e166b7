// Settings: the device's capacity, the cache size and the free space; clearing the cache
// after stopping transfers; About; the signed-in account with logout, or login.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/TwFileManager.h"
#include "app/shell/TwoLayerViewController.h"
#include "ui/AlertView.h"

namespace tw {

class SettingMainPageViewController : public TwoLayerViewController,
                                      public ui::AlertViewDelegate,
                                      public TwGetCacheSizeListener,
                                      public TwCleanerListener {
 public:
  enum Tag { kTagCapacity = 1, kTagCacheSize = 2, kTagFreeSpace = 3 };
  enum AlertTag { kAlertLogout = 1, kAlertClear = 2, kAlertRunningTasks = 3 };

  const char* className() const override { return "SettingMainPageViewController"; }
  void viewDidLoad() override;

  void backbtnPress();
  void clearmembtnPress();
  void aboutbtnPress();
  void logoutbtnPress();

  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;
  void onGetCacheSize(uint64_t bytes) override;
  void onCompletedWithStatus(int status) override;

  // "%.2fKB" below 1 MiB, "%.2fMB" below 1 GiB, else "%.2fGB".
  static std::string cacheSizeText(uint64_t bytes);
  // Bytes in GiB, single precision, "%.2fGB".
  static std::string gigabytesText(uint64_t bytes);

  ui::View* clearingPanel() const { return modelview.get(); }

 private:
  void showSpace();
  void ask(AlertTag tag, const std::string& title, const std::string& message);
  std::shared_ptr<ui::Button> rowButton(ui::Rect frame, const char* picture, ui::Rect captionFrame,
                                        const std::string& caption, bool white);

  std::shared_ptr<ui::ImageView> settingInfo;
  std::shared_ptr<ui::View> modelview;
};

}  // namespace tw
