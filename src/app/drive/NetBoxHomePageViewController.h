// The cloud home "Korvin网盘": browse the drive, back up the album, take a photo for upload, and
// log in. Signed in, a tap opens the drive shell on the matching tab; signed out, the login
// overlay comes first and a successful login opens the shell the same way.
#pragma once

#include <memory>

#include "app/drive/NetBoxLoginViewController.h"
#include "app/shell/TwoLayerViewController.h"
#include "ui/Button.h"

namespace tw {

class NetBoxHomePageViewController : public TwoLayerViewController,
                                     public LoginSucceedExitDelegate {
 public:
  static constexpr const char* kTitle = "Korvin网盘";
  enum ClickType { kBrowse = 1, kBackup = 2, kPhoto = 3, kLogin = 4 };
  // The photo tab follows the file list after this long.
  static constexpr double kTakePhotoDelay = 0.5;

  NetBoxHomePageViewController();
  const char* className() const override { return "NetBoxHomePageViewController"; }

  void viewDidLoad() override;

  void buttonClick(int tag);
  void showLoginView();
  void disappearLoginView() override;
  void gotoNetBox() override;
  void backBtnTap();

  int clickType() const { return mClickType; }
  NetBoxLoginViewController* loginView() const { return mNetBoxLoginViewController.get(); }
  ui::Button* loginButton() const { return loginButton_.get(); }
  ui::Button* button(int tag) const;

 private:
  std::shared_ptr<NetBoxLoginViewController> mNetBoxLoginViewController;
  std::shared_ptr<ui::Button> loginButton_;
  int mClickType = kBrowse;
};

}  // namespace tw
