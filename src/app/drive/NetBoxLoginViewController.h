// The login overlay above the cloud home: the account and the password, filled in from the
// remembered login (which then signs in at once), checked, sent through the cloud client's
// login chain, with the verification picture when the service asks for one. Only a
// successful login is remembered, and the signed-in member and drive session are stored.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/TwoLayerViewController.h"
#include "cloud/model/HobCart.h"
#include "cloud/user/UserCenterListener.h"
#include "rt/NotificationCenter.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/TextField.h"

namespace tw {

// Implemented by the cloud home; not owned by the overlay.
class LoginSucceedExitDelegate {
 public:
  virtual ~LoginSucceedExitDelegate() = default;
  virtual void disappearLoginView() = 0;
  virtual void gotoNetBox() = 0;
};

class NetBoxLoginViewController : public TwoLayerViewController, public ui::TextFieldDelegate {
 public:
  static constexpr const char* kTitle = "Korvin网盘";
  static constexpr const char* kFailureTitle = "登录失败";
  enum AlertTag { kAlertIllegalName = 1, kAlertEmpty = 2, kAlertNoNetwork = 3, kAlertRefused = 4 };
  // The login chain's code for "a verification picture is needed".
  static constexpr int32_t kNeedsPicture = 100;
  // The verification picture is a few letters; a larger one from the service is not decoded
  // (a small PNG can claim hundreds of megabytes of pixels, all decoded on the main thread).
  static constexpr uint64_t kMaxVerifyPicturePixels = 512 * 512;

  // What the overlay asks of the cloud client and the shell; the defaults are the process's.
  struct Engines {
    std::function<uint32_t(const std::string& name, const std::string& password,
                           const std::optional<std::string>& code,
                           std::shared_ptr<UserCenterListener> listener)>
        login;
    std::function<uint32_t(std::shared_ptr<UserCenterListener> listener)> getVerifyCode;
    std::function<void(uint32_t taskId)> cancel;
    std::function<std::shared_ptr<HobCart>()> hobCart;
    std::function<int32_t()> netStatus;  // 0 none
  };
  static Engines processEngines();

  NetBoxLoginViewController();
  explicit NetBoxLoginViewController(Engines engines);
  ~NetBoxLoginViewController() override;
  const char* className() const override { return "NetBoxLoginViewController"; }

  void setDelegate(std::weak_ptr<LoginSucceedExitDelegate> delegate) {
    mDelegate = std::move(delegate);
  }

  void loadView() override;
  void viewDidLoad() override;

  void tryAutoLogin();
  bool fillLoginInfo();
  void login();
  void viewToucAbale(bool enabled);
  void getVerifyCode();
  void gotoNetBox();
  void exit();
  void onApplicationWillResignActive();
  void backgroundTap();

  void loginRet(std::shared_ptr<User> user, int32_t retCode, uint32_t taskId);
  void getVerifyCodeRet(std::optional<std::vector<uint8_t>> picture, int32_t retCode,
                        uint32_t taskId);

  // Any byte of the name's UTF-8 form other than A-Z, a-z, 0-9, '-', '.', '@' and '_'.
  static bool isAccountIllegal(std::string_view name);
  // The alert's message for a refused login.
  static std::string failureMessage(int32_t code);

  void didBeginEditing(ui::TextField& field) override;
  bool shouldEndEditing(ui::TextField& field) override;
  bool shouldReturn(ui::TextField& field) override;

  uint32_t pendingRequest() const { return mRequestId; }
  ui::TextField* nameField() const { return mNameTextField.get(); }
  ui::TextField* passwordField() const { return mPasswordTextField.get(); }
  ui::TextField* codeField() const { return mVerifycodeTextField.get(); }
  ui::View* verifyRow() const { return mVerifycodeView.get(); }
  ui::ImageView* verifyImage() const { return mVerifyImageView.get(); }
  ui::Button* verifyButton() const { return verifyButton_.get(); }
  ui::Button* loginButton() const { return mLoginButton.get(); }
  ui::Button* backButton() const { return backButton_.get(); }

 private:
  std::shared_ptr<UserCenterListener> listener();
  static void alert(const std::string& title, const std::string& message, int tag);

  Engines engines_;
  uint32_t mRequestId = 0;
  std::weak_ptr<LoginSucceedExitDelegate> mDelegate;
  std::shared_ptr<ui::TextField> mNameTextField, mPasswordTextField, mVerifycodeTextField;
  std::shared_ptr<ui::View> mVerifycodeView;
  std::shared_ptr<ui::ImageView> mVerifyImageView;
  std::shared_ptr<ui::Button> verifyButton_;
  std::shared_ptr<ui::Button> mLoginButton;
  std::shared_ptr<ui::Button> backButton_;
  std::shared_ptr<UserCenterListener> listener_;
  // The account of the login on its way, remembered only once it succeeds.
  std::string sentName_, sentPassword_;
  rt::NotificationCenter::Subscription resignActive_;
};

}  // namespace tw
