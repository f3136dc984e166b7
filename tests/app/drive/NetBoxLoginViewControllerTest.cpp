// The login overlay with a fake cloud client, where the order of answers must be forced.
#include <gtest/gtest.h>

#include "app/drive/NetBoxLoginViewController.h"
#include "app/shell/BPSystem.h"
#include "app/shell/ShellFixture.h"
#include "media/PngEncoder.h"
#include "platform/testing/PhoneKeyboard.h"
#include "rt/NotificationCenter.h"
#include "support/LogCapture.h"
#include "ui/AlertView.h"
#include "ui/Application.h"

namespace tw::testing {
namespace {

// Checks the login overlay against a recording client, so an answer arrives at the exact step a
// test chooses. The engines store each login or picture request with its listener, and the answer
// methods reply to the newest one by calling that listener directly. The overlay's effects then
// show in its controls, the alert, BPSystem and the calls recorded by Home. A request must exist
// before an answer is given, since the answer methods read the last element of the list.
// Remembered accounts have to be set before open(), because an automatic login may already be out
// when it returns.
struct FakeLogin {
  struct Request {
    uint32_t id;
    std::string kind;  // "login" or "picture"
    std::string name, password;
    std::optional<std::string> code;
    std::shared_ptr<UserCenterListener> listener;
  };
  std::vector<Request> requests;
  std::vector<uint32_t> cancelled;
  // Zero stands for no network and makes the overlay refuse before sending. The lambda reads this
  // field on each call, so a test may change it while the overlay is open.
  int32_t netStatus = 1;
  // Raised before use, so the first request gets 1 and 0 stays free for the overlay's "nothing
  // pending".
  uint32_t nextId = 0;

  // The lambdas keep a pointer to this object, so it must stay in place and outlive the overlay
  // that holds them.
  NetBoxLoginViewController::Engines engines() {
    NetBoxLoginViewController::Engines e;
    e.login = [this](const std::string& n, const std::string& p,
                     const std::optional<std::string>& c, std::shared_ptr<UserCenterListener> l) {
      // The listener is kept with the request, which is what lets a test answer later, or after
      // other events have happened.
      requests.push_back({++nextId, "login", n, p, c, std::move(l)});
      return nextId;
    };
    e.getVerifyCode = [this](std::shared_ptr<UserCenterListener> l) {
      requests.push_back({++nextId, "picture", "", "", std::nullopt, std::move(l)});
      return nextId;
    };
    // Cancelling just notes the id; the request stays in the list, so tests can compare the two.
    e.cancel = [this](uint32_t id) { cancelled.push_back(id); };
    // A new cart is built on each call. After an accepted login the tests expect a cart to be
    // loadable from its plist.
    e.hobCart = [] {
      auto cart = std::make_shared<HobCart>();
      cart->mVantorID = "drive";
      cart->mSessionID = "drive-session";
      cart->mUsedSize = 5;
      cart->mAllSize = 100;
      return cart;
    };
    e.netStatus = [this] { return netStatus; };
    return e;
  }
  size_t count(const std::string& kind) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (auto& r : requests) n += r.kind == kind;
    return n;
  }
  // Only code 0 brings a user; any other code is delivered with a null one.
  void answerLogin(int32_t code) {
    std::shared_ptr<User> user;
    if (code == 0) {
      user = std::make_shared<User>();
      user->mUserId = "1000001";
      user->mUserName = "alice";
      user->mNickName = "Alice";
      user->mJumpKey = "jump";
      user->mSessionId = "session";
    }
    // A copy, not a reference: the listener may send a new request from inside the call, as a
    // demand for a picture does, and the growing vector could move its elements. The copy keeps
    // the listener and the id valid until the call returns.
    auto r = requests.back();
    r.listener->loginRet(user, code, std::any(), r.id);
  }
  void answerPicture(int32_t code) {
    auto r = requests.back();
    // A 1x1 PNG.
    static const uint8_t png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0xDA, 0x63, 0x64, 0xF8, 0xCF, 0x50, 0x0F, 0x00, 0x03, 0x86, 0x01, 0x80, 0x5A, 0x34,
        0x7D, 0x6B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // A failure carries no bytes at all, which differs from an empty picture.
    std::optional<std::vector<uint8_t>> bytes;
    if (code == 0) bytes.emplace(std::begin(png), std::end(png));
    r.listener->getVerifyCodeRet(std::move(bytes), code, std::any(), r.id);
  }
  // Delivers chosen bytes as a success, for pictures the overlay has to judge by their content.
  void answerPicture(std::vector<uint8_t> bytes) {
    auto r = requests.back();
    r.listener->getVerifyCodeRet(std::move(bytes), 0, std::any(), r.id);
  }
};

// Keeps the callbacks in the order they came, because a successful login must open the drive
// before the overlay goes.
struct Home : LoginSucceedExitDelegate {
  std::vector<std::string> calls;
  void disappearLoginView() override { calls.push_back("disappear"); }
  void gotoNetBox() override { calls.push_back("gotoNetBox"); }
};

class LoginOverlayTest : public ShellTest {
 protected:
  // The tour is skipped before the launch, so the main page that open() builds on is reachable.
  void SetUp() override {
    ShellTest::SetUp();
    skipTour();
    launch();
  }
  // The overlay is released before the base fixture takes the app down, so it does not outlast the
  // screens it was shown on.
  void TearDown() override {
    overlay.reset();
    ShellTest::TearDown();
  }
  // The overlay on the main page's view, as the cloud home shows it.
  void open() {
    overlay = std::make_shared<NetBoxLoginViewController>(fake.engines());
    // The delegate is set before the view is added, so that it is in place for whatever showing
    // the overlay starts.
    overlay->setDelegate(home);
    app->viewController()->mainPage()->view().addSubview(overlay->viewShared());
    harness->settle();
  }
  // Sets the texts directly, so neither field takes the focus and the content does not move.
  void fill(const std::string& name, const std::string& password) {
    overlay->nameField()->setText(name);
    overlay->passwordField()->setText(password);
  }
  // Joins title, message and tag, so one comparison covers all three. No alert gives an empty
  // string, while an alert without a title still begins with a slash.
  std::string alertText() {
    auto* a = harness->alert();
    return a ? a->title() + "/" + a->message() + "/" + std::to_string(a->tag()) : "";
  }

  FakeLogin fake;
  // Members are destroyed in reverse order, so the overlay declared below goes before the delegate
  // and the engines it uses.
  std::shared_ptr<Home> home = std::make_shared<Home>();
  std::shared_ptr<NetBoxLoginViewController> overlay;
};

TEST_F(LoginOverlayTest, InputIsCheckedBeforeAnyRequestInOrder) {
  // The rows follow the order of the checks: network, then empty fields, then characters in the
  // name. The first row breaks the first two rules at once and must report the network. An empty
  // alert text marks the row whose request goes out.
  struct Case {
    int32_t net;
    const char* name;
    const char* password;
    const char* alert;
  } cases[] = {
      {0, "", "", "登录失败/无可用网络/3"},
      {1, "", "pw", "登录失败/用户名密码不能为空/2"},
      {1, "bob", "", "登录失败/用户名密码不能为空/2"},
      {1, "a b", "pw", "登录失败/用户名中含有非法字符,请重新输入/1"},
      {1, "a+b", "pw", "登录失败/用户名中含有非法字符,请重新输入/1"},
      {1, "a&b", "pw", "登录失败/用户名中含有非法字符,请重新输入/1"},
      {1, "张三", "pw", "登录失败/用户名中含有非法字符,请重新输入/1"},
      {1, "Ab-9._@x", "pw", ""},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.netStatus = c.net;
    fill(c.name, c.password);
    const size_t before = fake.requests.size();
    harness->tap(*overlay->loginButton());
    EXPECT_EQ(alertText(), c.alert);
    // A row with an alert must leave the count as it was, and the last row must raise it by one.
    EXPECT_EQ(fake.requests.size(), before + (*c.alert ? 0 : 1));
    // The alert is removed here, so the next row cannot read it as its own.
    ui::AlertView::dismissAllSilently();
  }
  EXPECT_EQ(fake.requests.back().name, "Ab-9._@x");
  // Without a verification step the code is absent, not an empty string.
  EXPECT_EQ(fake.requests.back().code, std::nullopt);
}

TEST_F(LoginOverlayTest, RefusalTextsByCode) {
  // Codes 3 and -1 have no text of their own: the alert still comes, with its title and tag but an
  // empty message.
  struct Case {
    int32_t code;
    const char* message;
  } cases[] = {{1, "验证码错误"}, {2, "帐号或密码错误"},
               {4, "帐号不存在"}, {9, "用户被锁定"},
               {3, ""},           {-1, ""}};
  // One overlay serves all the rows, so each refusal must leave it able to send the next login.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fill("bob", "pw");
    harness->tap(*overlay->loginButton());
    EXPECT_FALSE(overlay->loginButton()->isEnabled());
    EXPECT_TRUE(overlay->getIsLoading());
    // The fake calls the listener directly, so the controls can be compared right after this line
    // without waiting.
    fake.answerLogin(c.code);
    EXPECT_EQ(alertText(), std::string("登录失败/") + c.message + "/4");
    EXPECT_TRUE(overlay->loginButton()->isEnabled());
    EXPECT_FALSE(overlay->getIsLoading());
    ui::AlertView::dismissAllSilently();
  }
  EXPECT_TRUE(home->calls.empty());
}

// Only an account the service accepted is remembered, so the automatic login never resends a
// mistyped password.
TEST_F(LoginOverlayTest, TheAccountIsRememberedOnlyAfterASuccessfulLogin) {
  open();
  fill("bob", "typo");
  harness->tap(*overlay->loginButton());
  EXPECT_FALSE(BPSystem::rememberedPassword()) << "nothing is remembered before the answer";
  // The refusal is the first answer for this account, so the password must still be absent
  // afterwards.
  fake.answerLogin(2);
  EXPECT_FALSE(BPSystem::rememberedPassword());
  ui::AlertView::dismissAllSilently();

  fill("bob", "right");
  harness->tap(*overlay->loginButton());
  fake.answerLogin(0);
  EXPECT_EQ(BPSystem::rememberedName(), "bob");
  EXPECT_EQ(BPSystem::rememberedPassword(), "right");
  // The fallback equals the plain password, so a missing entry fails the check just as an
  // unscrambled one does.
  EXPECT_NE(credentials->stringForKey("userpassword").value_or("right"), "right")
      << "kept scrambled";
  EXPECT_FALSE(defaults->objectForKey("userpassword"));
  // The drive is opened first and the overlay goes second; the comparison fixes both the order and
  // the absence of repeats.
  EXPECT_EQ(home->calls, (std::vector<std::string>{"gotoNetBox", "disappear"}));
  ASSERT_TRUE(BPSystem::isLoged());
  EXPECT_EQ(BPSystem::getUserId(), "1000001");
  // The user and the cart must also be on disk, where a later start can load them.
  EXPECT_TRUE(BPSystem::loadUserFromPlist());
  EXPECT_TRUE(BPSystem::loadHobcartFromPlist());

  // The next overlay signs in by itself, with the remembered account.
  overlay->view().removeFromSuperview();
  open();
  // The three logins are the mistyped one, the accepted one and the one this new overlay sent by
  // itself.
  ASSERT_EQ(fake.count("login"), 3u);
  EXPECT_EQ(fake.requests.back().name, "bob");
  EXPECT_EQ(fake.requests.back().password, "right");

  // The service refuses it now (changed elsewhere): it is not sent again by itself.
  fake.answerLogin(2);
  ui::AlertView::dismissAllSilently();
  overlay->view().removeFromSuperview();
  open();
  // The refusal dropped the remembered account: the count stays at three and the name field opens
  // empty.
  EXPECT_EQ(fake.count("login"), 3u);
  EXPECT_EQ(overlay->nameField()->text(), "");
}

TEST_F(LoginOverlayTest, ARememberedValueMissingSendsNothing) {
  // The pair is stored whole and then the name is blanked, which leaves a password without an
  // account. Neither a request nor a filled password field may come of it.
  BPSystem::setRememberedLogin("bob", "pw");
  defaults->setObject("username", "");
  open();
  EXPECT_EQ(fake.count("login"), 0u);
  EXPECT_EQ(overlay->passwordField()->text(), "");

  // A scrambled password an older version left in user defaults is read and moved.
  auto scrambled = credentials->stringForKey("userpassword");
  ASSERT_TRUE(scrambled);
  credentials->setString("userpassword", "");
  credentials->removeKey("userpassword");
  // The scrambled text is put back in the older place by hand, with the name restored, so opening
  // the overlay finds a complete login there.
  defaults->setObject("userpassword", *scrambled);
  defaults->setObject("username", "bob");
  overlay->view().removeFromSuperview();
  open();
  ASSERT_EQ(fake.count("login"), 1u);
  EXPECT_EQ(fake.requests.back().password, "pw");
  // The text is moved as it stands, not scrambled a second time, and the copy in user defaults is
  // gone.
  EXPECT_EQ(credentials->stringForKey("userpassword"), scrambled);
  EXPECT_FALSE(defaults->objectForKey("userpassword"));
}

// The controls stay disabled while the picture loads, so no second login can replace the
// picture request and leave it uncancellable.
TEST_F(LoginOverlayTest, AVerificationPictureThenTheCode) {
  open();
  fill("bob", "pw");
  harness->tap(*overlay->loginButton());
  // This answer makes the overlay ask for the picture within the same call, so the newest request
  // is already the picture.
  fake.answerLogin(NetBoxLoginViewController::kNeedsPicture);
  ASSERT_EQ(fake.requests.back().kind, "picture");
  // The pending id has passed from the login to the picture, and that is the request a cancel
  // would now reach.
  EXPECT_EQ(overlay->pendingRequest(), fake.requests.back().id);
  EXPECT_FALSE(overlay->loginButton()->isEnabled());
  EXPECT_FALSE(overlay->passwordField()->isEnabled());
  EXPECT_FALSE(overlay->verifyButton()->isEnabled());
  EXPECT_TRUE(overlay->getIsLoading());
  harness->tap(*overlay->loginButton());
  // The direct call goes past the disabled button, so login() itself must refuse while a request
  // runs. The count stays at two, one login and one picture.
  overlay->login();
  EXPECT_EQ(fake.requests.size(), 2u);
  // With a code field to follow, the password's return key leads on instead of signing in.
  EXPECT_EQ(overlay->passwordField()->returnKeyType(), ui::TextField::ReturnKey::kNext);

  fake.answerPicture(0);
  EXPECT_TRUE(harness->isShowing(*overlay->verifyRow()));
  EXPECT_NE(overlay->verifyImage()->image(), nullptr);
  EXPECT_TRUE(overlay->loginButton()->isEnabled());
  EXPECT_FALSE(overlay->getIsLoading());

  // A picture of absurd size, a few kilobytes of PNG, is not decoded.
  harness->tap(*overlay->verifyButton());
  // The canvas has two million pixels but encodes to less than 1,048,576 bytes. A limit on bytes
  // would let it pass, so the refusal has to come from its dimensions.
  auto canvas = media::Bitmap::create(2000, 1000);
  ASSERT_TRUE(canvas);
  const auto huge = media::PngEncoder::encode(*canvas);
  ASSERT_TRUE(huge);
  ASSERT_LT(huge->size(), size_t{1} << 20) << "within what the loader takes";
  fake.answerPicture(*huge);
  // The earlier small picture must be gone as well, since its code belongs to a request that has
  // been replaced.
  EXPECT_EQ(overlay->verifyImage()->image(), nullptr);
  EXPECT_TRUE(overlay->loginButton()->isEnabled());

  // A tap on the picture asks for a new one; a failed one leaves the row up.
  harness->tap(*overlay->verifyButton());
  ASSERT_EQ(fake.requests.back().kind, "picture");
  // A failed picture is reported with no title and tag 0, unlike a refused login, and the row
  // stays so that the user can tap again.
  fake.answerPicture(500);
  EXPECT_EQ(alertText(), "/获取验证码失败/0");
  ui::AlertView::dismissAllSilently();
  EXPECT_TRUE(harness->isShowing(*overlay->verifyRow()));

  // The password's return moves to the code; the code's return signs in with it.
  overlay->codeField()->setText("ab12");
  // The return key goes to the field that has the focus, so the code field takes it first.
  overlay->codeField()->becomeFirstResponder();
  harness->pressReturn();
  ASSERT_EQ(fake.requests.back().kind, "login");
  EXPECT_EQ(fake.requests.back().code, "ab12");
  fake.answerLogin(1);
  EXPECT_EQ(alertText(), "登录失败/验证码错误/4");
  // A wrong code closes the step: the row hides and the field empties, so the old code is not left
  // for the next attempt.
  EXPECT_FALSE(harness->isShowing(*overlay->verifyRow()));
  EXPECT_EQ(overlay->codeField()->text(), "");
}

TEST_F(LoginOverlayTest, ResigningActiveOrLeavingCancelsTheRequest) {
  open();
  fill("bob", "pw");
  harness->tap(*overlay->loginButton());
  const uint32_t id = fake.requests.back().id;
  harness->minimize();
  // The whole list is compared, so a second cancel of the same request would fail too.
  EXPECT_EQ(fake.cancelled, std::vector<uint32_t>{id});
  EXPECT_EQ(overlay->pendingRequest(), 0u);
  EXPECT_TRUE(overlay->loginButton()->isEnabled());
  EXPECT_FALSE(overlay->getIsLoading());
  harness->restore();

  // The cancel gave the controls back and the texts are still there, so a second login can start
  // without typing.
  harness->tap(*overlay->loginButton());
  harness->tap(*overlay->backButton());
  EXPECT_EQ(fake.cancelled.back(), fake.requests.back().id);
  // One call in total: resigning active cancelled the request but did not close the overlay.
  EXPECT_EQ(home->calls, std::vector<std::string>{"disappear"});
}

TEST_F(LoginOverlayTest, TheObserverEndsWithTheOverlayAndSecretsAreNeverLogged) {
  support::LogCapture log;
  auto& center = rt::NotificationCenter::defaultCenter();
  // Other objects may watch the same notification, so later counts are compared with this one and
  // not with zero.
  const size_t before = center.observerCount(ui::Application::kWillResignActiveNotification);
  open();
  fill("bob", "Sekr1t-pw");
  harness->tap(*overlay->loginButton());
  fake.answerLogin(0);
  EXPECT_GT(center.observerCount(ui::Application::kWillResignActiveNotification), before);
  std::weak_ptr<NetBoxLoginViewController> weak = overlay;
  // The view tree and the fixture are released in turn. If the observer or the finished request
  // still held the overlay, the weak pointer would not expire.
  overlay->view().removeFromSuperview();
  overlay.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(center.observerCount(ui::Application::kWillResignActiveNotification), before);
  // Posts the notification once more with the overlay gone, which a leftover observer would
  // receive.
  harness->minimize();
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("Sekr1t-pw"), std::string::npos) << line;
  }
}

TEST_F(LoginOverlayTest, OnTheDesktopEditingMovesNothingAndTabGoesThroughTheFields) {
  open();
  ASSERT_TRUE(harness->tap(*overlay->nameField()));
  harness->advance(0.5);
  EXPECT_EQ(overlay->getContentLayerView()->frame(), (ui::Rect{0, 44, 320, 416}))
      << "no keyboard to clear: nothing of the cloud home shows through";
  harness->type("bob");
  harness->press(ui::Key::kTab);
  EXPECT_TRUE(overlay->passwordField()->isFirstResponder());
  harness->advance(0.5);
  EXPECT_EQ(overlay->getContentLayerView()->frame().y, 44);
  harness->press(ui::Key::kTab);
  EXPECT_TRUE(overlay->nameField()->isFirstResponder()) << "the hidden code field is passed over";
}

TEST_F(LoginOverlayTest, EditingMovesTheContentUpAndBack) {
  plat::testing::PhoneKeyboard keyboard;
  open();
  ASSERT_TRUE(harness->tap(*overlay->nameField()));
  harness->advance(0.5);
  EXPECT_EQ(overlay->getContentLayerView()->frame().y, -170);
  harness->pressReturn();
  EXPECT_TRUE(overlay->passwordField()->isFirstResponder());
  // The title bar stays above the moved content: its back button still takes a tap.
  EXPECT_TRUE(harness->tap(*overlay->backButton()));
  EXPECT_EQ(home->calls, std::vector<std::string>{"disappear"});
  overlay->backgroundTap();
  EXPECT_FALSE(overlay->passwordField()->isFirstResponder());
  EXPECT_EQ(overlay->getContentLayerView()->frame().y, 44);
}

}  // namespace
}  // namespace tw::testing
