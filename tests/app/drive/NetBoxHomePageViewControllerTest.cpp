// The cloud home and its login overlay, driven through the screens against the stand-in.
#include "app/drive/NetBoxHomePageViewController.h"

#include <gtest/gtest.h>

#include "app/drive/DriveFixture.h"
#include "app/drive/TabSwitcherViewController.h"
#include "app/shell/SettingMainPageViewController.h"
#include "support/LogCapture.h"
#include "ui/AlertView.h"

namespace tw::testing {
namespace {

class CloudHomeTest : public DriveTest {};

TEST_F(CloudHomeTest, AWrongPasswordIsRefusedAndNotRemembered) {
  support::LogCapture log;
  start();
  auto* home = openHome();
  ASSERT_NE(home, nullptr);
  EXPECT_TRUE(harness->isShowing(*home->loginButton()));
  harness->tap(*home->button(NetBoxHomePageViewController::kBrowse));
  auto* overlay = home->loginView();
  ASSERT_NE(overlay, nullptr);
  shoot("login");
  typeInto(*overlay->nameField(), kAccount);
  typeInto(*overlay->passwordField(), "not-the-password");
  harness->tap(*overlay->loginButton());
  ASSERT_TRUE(waitForLoginEnd(*home));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->title(), "登录失败");
  EXPECT_EQ(harness->alert()->message(), "帐号或密码错误");
  EXPECT_EQ(harness->alert()->tag(), NetBoxLoginViewController::kAlertRefused);
  shoot("login-refused");
  harness->answerAlert(0);
  EXPECT_FALSE(BPSystem::rememberedPassword());
  EXPECT_FALSE(BPSystem::isLoged());
  // The capture was set up before start(), so these lines cover the launch, the typing and the
  // refused request.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("not-the-password"), std::string::npos) << line;
  }

  // Shown again, the overlay sends nothing by itself.
  const size_t forms = entries("sec2login").size();
  // The form count was taken after the refusal. Leaving and reopening must not change it, which
  // shows that the refused account did not start an automatic login.
  harness->tap(*overlay->backButton());
  harness->settle();
  EXPECT_EQ(home->loginView(), nullptr);
  harness->tap(*home->button(NetBoxHomePageViewController::kBrowse));
  harness->advance(1);
  EXPECT_EQ(entries("sec2login").size(), forms);
  EXPECT_EQ(home->loginView()->nameField()->text(), "");
}

TEST_F(CloudHomeTest, AVerificationPictureThenTheCodeSignsInAndTheLoginSurvivesARestart) {
  // The login will be answered with a demand for a picture, and the first image request hangs
  // once. That hold keeps the loading state in place long enough to be checked.
  knobs({{"need_picture", true}, {"picture_code", "AB12"},
         {"rules", {{"image", {{"hang", true}, {"times", 1}}}}}});
  support::LogCapture log;
  start();
  auto* home = openHome();
  ASSERT_NE(home, nullptr);
  harness->tap(*home->button(NetBoxHomePageViewController::kBrowse));
  auto* overlay = home->loginView();
  typeInto(*overlay->nameField(), kAccount);
  typeInto(*overlay->passwordField(), kPassword);
  harness->tap(*overlay->loginButton());
  // The picture request is held by the stand-in: the controls wait with it.
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : entries("image")) {
      if (e.value("state", "") == "held") return true;
    }
    return false;
  }));
  // The request being held at the service does not mean the screen has caught up, so pending
  // interface work runs before the controls are read.
  harness->settle();
  EXPECT_FALSE(overlay->loginButton()->isEnabled());
  EXPECT_FALSE(overlay->nameField()->isEnabled());
  EXPECT_TRUE(overlay->getIsLoading());
  // Releasing the held request lets the picture arrive. Until then the verification row has
  // nothing to show, so the wait below must come after this call.
  standin_->post("/_standin/release", nlohmann::json::object());
  ASSERT_TRUE(waitFor([&] { return harness->isShowing(*overlay->verifyRow()); }));
  ASSERT_NE(overlay->verifyImage()->image(), nullptr);
  EXPECT_TRUE(overlay->loginButton()->isEnabled());
  shoot("login-picture");

  // The demand is lifted before the code is sent; left on, it could answer the next login with
  // another picture.
  knobs({{"need_picture", false}});
  // The code is typed in lower case while the form must carry "AB12", so this also covers the
  // change to upper case on the way to the service.
  typeInto(*overlay->codeField(), "ab12");
  harness->pressReturn();
  ASSERT_TRUE(waitForLoginEnd(*home));
  // The streamed message is evaluated only when the assertion fails, that is when an alert exists,
  // so the null pointer is not followed on success.
  ASSERT_EQ(harness->alert(), nullptr) << harness->alert()->message();
  ASSERT_TRUE(BPSystem::isLoged());
  auto forms = entries("sec2login");
  ASSERT_FALSE(forms.empty());
  EXPECT_EQ(forms.back()["form"]["verifycode"], "AB12");
  EXPECT_EQ(BPSystem::rememberedName(), kAccount);
  // The change of screens needs time to finish before the top controller is read.
  harness->advance(1);
  auto* shell = dynamic_cast<TabSwitcherViewController*>(nav().topViewController());
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->selectedView(), TabSwitcherViewController::kTabFileList);
  // Secrets stay out of the log.
  const std::string session = BPSystem::getUser()->mSessionId.value_or("?");
  // A missing value becomes "?" rather than an empty string, because find reports an empty string
  // at position 0 of any line and the check would fail for the wrong reason.
  const std::string jump = BPSystem::getUser()->mJumpKey.value_or("?");
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(session), std::string::npos) << line;
    EXPECT_EQ(line.find(jump), std::string::npos) << line;
  }

  // A new process over the same stores is signed in, and the drive answers it.
  harness.reset();
  // The screens go first, then the state held in memory is cleared by hand, because the singletons
  // outlive the app object within one test process. After that, a signed-in state can only come
  // from the stores that openStores() opens again.
  app.reset();
  BPSystem::logout();
  BpFeedBox::instance().setUser(nullptr);
  BpFeedBox::instance().setHobCart(nullptr);
  openStores();
  start();
  ASSERT_TRUE(BPSystem::isLoged());
  // A flag restored from the stores proves little alone. Listing a file put there after the
  // restart shows that the service still accepts the restored session.
  putFile("/after-restart.txt", "x");
  auto list = openList();
  ASSERT_TRUE(waitFor([&] { return list->pendingRequest() == 0; }));
  ASSERT_EQ(list->currentFolder()->mFileList.size(), 1u);
  EXPECT_EQ(list->currentFolder()->mFileList[0]->mFileName, "after-restart.txt");
}

TEST_F(CloudHomeTest, SignedInTheButtonsOpenTheDriveAtOnce) {
  start();
  // Signing in comes before the home is opened, so the home is built for a known user and hides
  // its login button.
  signIn();
  auto* home = openHome();
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(harness->isShowing(*home->loginButton()));
  shoot("home");
  // The photo button: the shell on the file list, and the camera half a second later (this
  // desktop has none, so the shell says so).
  harness->tap(*home->button(NetBoxHomePageViewController::kPhoto));
  EXPECT_EQ(home->clickType(), NetBoxHomePageViewController::kPhoto);
  EXPECT_EQ(home->loginView(), nullptr);
  auto* shell = dynamic_cast<TabSwitcherViewController*>(nav().topViewController());
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->selectedView(), TabSwitcherViewController::kTabFileList);
  auto* list = dynamic_cast<NetBoxShowListViewController*>(shell->fileList());
  ASSERT_NE(list, nullptr);
  // The two steps lie on either side of the half second: at 0.4 no alert may show, and at 0.6 it
  // must.
  harness->advance(0.4);
  EXPECT_EQ(harness->alert(), nullptr);
  harness->advance(0.2);
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), TabSwitcherViewController::kNoCameraMessage);
  harness->answerAlert(0);
  // The list was loading behind the camera alert. The drive is empty, so the finished load leaves
  // the empty message.
  ASSERT_TRUE(waitFor([&] { return list->pendingRequest() == 0; }));
  EXPECT_EQ(list->errMessage(), "文件列表为空");
  shoot("shell-file-list");
  // The home's back button does nothing while another screen lies above it.
  home->backBtnTap();
  // A pop started by mistake would need time to show, so the clock moves before the top screen is
  // compared.
  harness->advance(1);
  EXPECT_EQ(nav().topViewController(), shell);
  // The shell is popped without animation to uncover the home, whose next button can then be
  // tapped.
  nav().popViewController(false);
  harness->settle();
  harness->tap(*home->button(NetBoxHomePageViewController::kBackup));
  shell = dynamic_cast<TabSwitcherViewController*>(nav().topViewController());
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->selectedView(), TabSwitcherViewController::kTabPhotoBackup);
  nav().popViewController(false);
  harness->settle();
  home->backBtnTap();
  harness->advance(1);
  // With the shell gone the same back call does work: home leaves and one controller remains on
  // the stack.
  EXPECT_EQ(nav().viewControllers().size(), 1u) << "back at the root screen";
}

TEST_F(CloudHomeTest, SettingsLoginLeadsToTheCloudHome) {
  start();
  harness->tap(*app->viewController()->mainPage()->settingsButton());
  harness->advance(1);
  // The class name is a C string, so its text is compared; plain equality would compare addresses.
  ASSERT_STREQ(nav().topViewController()->className(), "SettingMainPageViewController");
  auto* login = harness->label("用户登录");
  ASSERT_NE(login, nullptr);
  harness->tap(*login);
  harness->advance(1);
  EXPECT_STREQ(nav().topViewController()->className(), "NetBoxHomePageViewController");
}

}  // namespace
}  // namespace tw::testing
