/*
 * Runs the login form as a chain of single requests: login() checks the fields and sends them,
 * loginRet() stores the accepted account or asks for a verification picture, and
 * getVerifyCodeRet() shows that picture for the next try. mRequestId is the state they share: 0
 * means nothing is on its way, and an answer with another id is dropped. While a request runs the
 * fields and the login and verification buttons are disabled, and each way out of that state has
 * to enable them again or close the overlay. The delegate is told last, since it opens the drive
 * and takes the overlay away.
 */
#include "app/drive/NetBoxLoginViewController.h"

#include "app/drive/WeakRelay.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/TitleLayerButton.h"
#include "cloud/box/BpFeedBox.h"
#include "platform/Keyboard.h"
#include "ui/AlertView.h"
#include "ui/Animation.h"
#include "ui/Application.h"
#include "ui/GestureRecognizer.h"
#include "ui/Image.h"
#include "ui/Label.h"

namespace tw {

using namespace ui;

namespace {

// Passes both kinds of answer on to the controller without the user data; the task id alone tells
// which request is answered.
class LoginListener : public UserCenterListener, WeakRelay<NetBoxLoginViewController> {
 public:
  using WeakRelay::WeakRelay;
  void loginRet(std::shared_ptr<User> user, int32_t retCode, const std::any&,
                uint32_t taskId) override {
    relay(&NetBoxLoginViewController::loginRet, std::move(user), retCode, taskId);
  }
  void getVerifyCodeRet(std::optional<std::vector<uint8_t>> picture, int32_t retCode,
                        const std::any&, uint32_t taskId) override {
    relay(&NetBoxLoginViewController::getVerifyCodeRet, std::move(picture), retCode, taskId);
  }
};

// Room for a caption before its field's text begins.
constexpr double kCaptionRoom = 82;

std::shared_ptr<Label> caption(Rect frame, const char* text) {
  auto l = Label::create(frame);
  l->setText(text);
  // 20 points, smaller when the text would run into its field ("Korvin账号" does).
  double size = 20;
  l->setFont(Font::system(size));
  // Measured at 20 points, then 19, 18 and so on, until the width is at most 82. At 12 the loop
  // ends even if the text is still wider. The 1000 points offered keep the field's own width out
  // of the measurement.
  while (size > 12 && l->sizeThatFits({1000, frame.height}).width > kCaptionRoom) {
    l->setFont(Font::system(--size));
  }
  l->setTextColor(Color::darkGray());
  l->setBackgroundColor(Color::clear());
  return l;
}

std::shared_ptr<TextField> field(Rect frame, TextField::ReturnKey key) {
  auto f = TextField::create(frame);
  f->setBackgroundColor(Color::clear());
  f->setClearButtonMode(TextField::ClearButtonMode::kWhileEditing);
  f->setPlaceholder("");
  f->setReturnKeyType(key);
  return f;
}

}  // namespace

NetBoxLoginViewController::Engines NetBoxLoginViewController::processEngines() {
  Engines e;
  e.login = [](const std::string& name, const std::string& password,
               const std::optional<std::string>& code,
               std::shared_ptr<UserCenterListener> listener) {
    return BpFeedBox::instance().login(name, password, code, std::any(), std::move(listener));
  };
  e.getVerifyCode = [](std::shared_ptr<UserCenterListener> listener) {
    return BpFeedBox::instance().getVerifyCode(std::any(), std::move(listener));
  };
  e.cancel = [](uint32_t taskId) { BpFeedBox::instance().cancel(taskId); };
  e.hobCart = [] { return BpFeedBox::instance().getHobCart(); };
  // Without an app delegate the status is 0, which login() takes as no network.
  e.netStatus = [] {
    auto* app = AppDelegate::shared();
    return app ? app->getCurNetStatus() : 0;
  };
  return e;
}

NetBoxLoginViewController::NetBoxLoginViewController()
    : NetBoxLoginViewController(processEngines()) {}

NetBoxLoginViewController::NetBoxLoginViewController(Engines engines)
    : engines_(std::move(engines)) {
  setTitleLayerTitleText(kTitle);
  setTitle(kTitle);
}

// 0 stands for no request, so only one that is really on its way is cancelled.
NetBoxLoginViewController::~NetBoxLoginViewController() {
  if (mRequestId != 0 && engines_.cancel) engines_.cancel(mRequestId);
}

// Made on first use, because shared_from_this() needs an object already owned by a shared_ptr,
// which is not yet so in the constructor. The one listener then serves all login and picture
// requests.
std::shared_ptr<UserCenterListener> NetBoxLoginViewController::listener() {
  if (!listener_) {
    listener_ = std::make_shared<LoginListener>(
        std::static_pointer_cast<NetBoxLoginViewController>(shared_from_this()));
  }
  return listener_;
}

void NetBoxLoginViewController::loadView() {
  TwoLayerViewController::loadView();
  // Above the content layer, which moves up under it while a field edits.
  view().addSubview(titleLayerView);
}

void NetBoxLoginViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  resignActive_ = rt::NotificationCenter::defaultCenter().addObserver(
      Application::kWillResignActiveNotification,
      [this](const rt::Notification&) { onApplicationWillResignActive(); });

  const double buttonY = titleLayerButtonY(*this);
  backButton_ = addTitleLayerBackButton(*this, buttonY, [this] { exit(); });
  mLoginButton = addTitleLayerRightButton(*this, buttonY, "登录", [this] { login(); });

  View& content = *contentLayerView;
  content.addSubview(ImageView::create({92, 60, 135, 135}, Image::named("netbox_login_logo.png")));
  content.addSubview(
      ImageView::create({5, 240, 310, 100}, Image::named("netbox_login_userinput.png")));
  // A clear view over the content that ends editing when tapped. It is added after the pictures
  // but before the fields, so that the fields lie above it and still get their own taps.
  auto catcher = std::make_shared<View>(Rect{0, 0, 320, 416});
  catcher->setBackgroundColor(Color::clear());
  catcher->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { backgroundTap(); }));
  content.addSubview(catcher);
  content.addSubview(caption({15, 240, 100, 50}, "Korvin账号"));
  content.addSubview(caption({15, 290, 100, 50}, "用户密码"));

  mNameTextField = field({100, 240, 210, 50}, TextField::ReturnKey::kNext);
  mNameTextField->setKeyboardType(TextField::Keyboard::kAscii);
  mPasswordTextField = field({100, 290, 210, 50}, TextField::ReturnKey::kDone);
  mPasswordTextField->setSecureTextEntry(true);
  content.addSubview(mNameTextField);
  content.addSubview(mPasswordTextField);

  mVerifycodeView = std::make_shared<View>(Rect{0, 350, 320, 50});
  mVerifycodeView->setBackgroundColor(Color::clear());
  mVerifycodeView->setHidden(true);
  mVerifycodeView->addSubview(
      ImageView::create({5, 0, 310, 50}, Image::named("netbox_login_verifyinput.png")));
  mVerifycodeView->addSubview(caption({15, 0, 100, 50}, "验 证 码"));
  mVerifycodeTextField = field({100, 0, 120, 50}, TextField::ReturnKey::kDone);
  mVerifycodeTextField->setClearButtonMode(TextField::ClearButtonMode::kNever);
  mVerifycodeView->addSubview(mVerifycodeTextField);
  mVerifyImageView = ImageView::create({230, 5, 80, 40});
  mVerifyImageView->setBackgroundColor(Color::clear());
  mVerifyImageView->setContentMode(ContentMode::kScaleAspectFit);
  mVerifycodeView->addSubview(mVerifyImageView);
  // A clear button with the same frame as the picture and above it, so a tap on the picture asks
  // for a new one.
  verifyButton_ = Button::create({230, 5, 80, 40});
  verifyButton_->setBackgroundColor(Color::clear());
  verifyButton_->addAction(ControlEvent::kTouchUpInside, [this] { getVerifyCode(); });
  mVerifycodeView->addSubview(verifyButton_);
  content.addSubview(mVerifycodeView);

  for (auto* f : {mNameTextField.get(), mPasswordTextField.get(), mVerifycodeTextField.get()}) {
    f->setDelegate(weakAs<TextFieldDelegate>(this));
  }
  // Comes last: a remembered login is sent at once, and login() touches the fields, the
  // verification row and both buttons.
  tryAutoLogin();
}

void NetBoxLoginViewController::tryAutoLogin() {
  if (fillLoginInfo()) login();
}

// Only the name is tested for being empty. setRememberedLogin("", "") thus stops the automatic
// login, while an empty password with a name goes on to login() and ends in its alert.
bool NetBoxLoginViewController::fillLoginInfo() {
  const auto name = BPSystem::rememberedName();
  const auto password = BPSystem::rememberedPassword();
  if (!name || name->empty() || !password) return false;
  mNameTextField->setText(*name);
  mPasswordTextField->setText(*password);
  return true;
}

// Gives true for a name that must be refused: "a.b@c" passes, "a b" fails on the space, and a
// Chinese character fails on its first byte. An empty name gives false, so login() tests for that
// beforehand.
bool NetBoxLoginViewController::isAccountIllegal(std::string_view name) {
  for (unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '@' || c == '_';
    if (!ok) return true;
  }
  return false;
}

// A code not listed gives "", and the alert then shows its title alone.
std::string NetBoxLoginViewController::failureMessage(int32_t code) {
  switch (code) {
    case 1:
      return "验证码错误";
    case 2:
      return "帐号或密码错误";
    case 4:
      return "帐号不存在";
    case 9:
      return "用户被锁定";
    default:
      return "";
  }
}

void NetBoxLoginViewController::alert(const std::string& title, const std::string& message,
                                      int tag) {
  auto a = AlertView::create(title, message, {}, "确定");
  a->setTag(tag);
  a->show();
}

void NetBoxLoginViewController::login() {
  // One request at a time: a second one would orphan the first, which could then not be
  // cancelled.
  if (mRequestId != 0) return;
  // This and the two checks below return before anything is disabled or mRequestId is set, so the
  // form stays usable after the alert.
  if (!engines_.netStatus || engines_.netStatus() == 0) {
    alert(kFailureTitle, "无可用网络", kAlertNoNetwork);
    return;
  }
  const std::string name = mNameTextField->text();
  const std::string password = mPasswordTextField->text();
  if (name.empty() || password.empty()) {
    alert(kFailureTitle, "用户名密码不能为空", kAlertEmpty);
    return;
  }
  if (isAccountIllegal(name)) {
    alert(kFailureTitle, "用户名中含有非法字符,请重新输入", kAlertIllegalName);
    return;
  }
  const std::string code = mVerifycodeTextField->text();
  // An empty code is sent as no code at all. Hiding the row also makes the password field's return
  // key log in directly, see shouldReturn.
  if (code.empty()) mVerifycodeView->setHidden(true);
  showActivity();
  viewToucAbale(false);
  sentName_ = name;
  sentPassword_ = password;
  mRequestId = engines_.login(
      name, password, code.empty() ? std::nullopt : std::optional<std::string>(code), listener());
  // The account is remembered once the service has accepted it (loginRet): remembering it
  // now would have the automatic login resend a mistyped password on every visit.
}

// Focus is given up before a field is disabled, which lets shouldEndEditing move the content back
// down. The back button is left out, so the overlay can be left while a request runs.
void NetBoxLoginViewController::viewToucAbale(bool enabled) {
  for (auto* f : {mNameTextField.get(), mPasswordTextField.get(), mVerifycodeTextField.get()}) {
    if (!enabled) f->resignFirstResponder();
    f->setEnabled(enabled);
  }
  mLoginButton->setEnabled(enabled);
  verifyButton_->setEnabled(enabled);
}

void NetBoxLoginViewController::getVerifyCode() {
  if (mRequestId != 0 || !engines_.getVerifyCode) return;
  // Disabled until the picture (or its failure) arrives, so that no login can replace this
  // request and leave it uncancellable.
  viewToucAbale(false);
  mRequestId = engines_.getVerifyCode(listener());
}

void NetBoxLoginViewController::loginRet(std::shared_ptr<User> user, int32_t retCode,
                                         uint32_t taskId) {
  // After a cancel mRequestId is 0 or belongs to a newer request, so a late answer changes
  // nothing.
  if (taskId != mRequestId) return;
  // Has to be 0 before getVerifyCode() is called below, which does nothing while a request is
  // pending.
  mRequestId = 0;
  mVerifycodeView->setHidden(true);
  mVerifycodeTextField->setText("");
  viewToucAbale(true);
  // A moved-from string has an unspecified value, so the members are cleared as well; the password
  // then stays only in the local copy.
  const std::string name = std::move(sentName_), password = std::move(sentPassword_);
  sentName_.clear();
  sentPassword_.clear();
  // Code 0 without a user is not a success: it runs on to the alert at the end, with an empty
  // message.
  if (retCode == 0 && user) {
    hideActivity();
    BPSystem::setUser(user);
    BPSystem::writeUserToPlist(user);
    BPSystem::writeHobcartToPlist(engines_.hobCart ? engines_.hobCart() : nullptr);
    BPSystem::setRememberedLogin(name, password);
    // After everything is stored, since the delegate opens the drive from here and then takes the
    // overlay away.
    gotoNetBox();
    return;
  }
  if (retCode == kNeedsPicture) {
    // The row for the code is about to appear, so return in the password field will lead there
    // instead of logging in.
    mPasswordTextField->setReturnKeyType(TextField::ReturnKey::kNext);
    // The indicator stays until the picture comes.
    getVerifyCode();
    return;
  }
  hideActivity();
  // An account the service refused is not tried again by itself on the next visit.
  if (retCode == 2 || retCode == 4 || retCode == 9) {
    // Forgotten only if the refused name is the remembered one; a failed try with another account
    // leaves it alone. Code 1 is not among these, as it concerns the verification code and not the
    // account.
    if (BPSystem::rememberedName() == name) BPSystem::setRememberedLogin("", "");
  }
  alert(kFailureTitle, failureMessage(retCode), kAlertRefused);
}

void NetBoxLoginViewController::getVerifyCodeRet(std::optional<std::vector<uint8_t>> picture,
                                                 int32_t retCode, uint32_t taskId) {
  if (taskId != mRequestId) return;
  mRequestId = 0;
  // Shown even when the picture failed, because the row's button is the way to ask for it again.
  mVerifycodeView->setHidden(false);
  if (retCode == 0 && picture) {
    mVerifyImageView->setImage(Image::fromBytes(*picture, kMaxVerifyPicturePixels));
  } else {
    AlertView::create("", "获取验证码失败", {}, "确定")->show();
  }
  hideActivity();
  viewToucAbale(true);
}

// One lock holds the delegate for both calls. The drive is opened first and the overlay removed
// after it.
void NetBoxLoginViewController::gotoNetBox() {
  if (auto d = mDelegate.lock()) {
    d->gotoNetBox();
    d->disappearLoginView();
  }
}

// Setting the id to 0 makes a late answer fail its check and keeps the destructor from cancelling
// the same request again.
void NetBoxLoginViewController::exit() {
  if (mRequestId != 0 && engines_.cancel) engines_.cancel(mRequestId);
  mRequestId = 0;
  hideActivity();
  if (auto d = mDelegate.lock()) d->disappearLoginView();
}

// Drops a running request along with the account kept for it, and enables the form, since no
// answer will come to do so. What was typed stays in the fields.
void NetBoxLoginViewController::onApplicationWillResignActive() {
  if (mRequestId != 0) {
    if (engines_.cancel) engines_.cancel(mRequestId);
    mRequestId = 0;
  }
  sentName_.clear();
  sentPassword_.clear();
  hideActivity();
  viewToucAbale(true);
}

void NetBoxLoginViewController::backgroundTap() {
  for (auto* f : {mNameTextField.get(), mPasswordTextField.get(), mVerifycodeTextField.get()}) {
    f->resignFirstResponder();
  }
}

// The content rests at 44, below the title layer, and moves up by the keyboard's height: 216
// points would give 44 - 216 = -172. With a height of 0 it stays where it is.
void NetBoxLoginViewController::didBeginEditing(TextField&) {
  Rect f = contentLayerView->frame();
  // Clear of the on-screen keyboard, where there is one.
  double y = 44 - plat::keyboardHeight();
  animate(0.3, [&] { contentLayerView->setFrame({0, y, 320, f.height}); });
}

bool NetBoxLoginViewController::shouldEndEditing(TextField&) {
  Rect f = contentLayerView->frame();
  contentLayerView->setFrame({0, 44, 320, f.height});
  return true;
}

// Name leads to password, password to the code if its row is visible and otherwise to login(),
// code to login(). The false result leaves nothing more to be done for the key.
bool NetBoxLoginViewController::shouldReturn(TextField& f) {
  if (&f == mNameTextField.get()) {
    mPasswordTextField->becomeFirstResponder();
  } else if (&f == mPasswordTextField.get()) {
    if (mVerifycodeView->isHidden()) {
      login();
    } else {
      mVerifycodeTextField->becomeFirstResponder();
    }
  } else if (&f == mVerifycodeTextField.get()) {
    login();
  }
  return false;
}

}  // namespace tw
