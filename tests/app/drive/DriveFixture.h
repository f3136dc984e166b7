// The launched program (ShellFixture.h) against the cloud stand-in: one stand-in per suite on
// 127.0.0.1 with the client's roots pointed at it, a Wi-Fi network, a drive emptied before each
// test, and helpers to fill the drive, sign in, open the cloud screens, read the stand-in's log
// and draw the screen for a look.
#pragma once

#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/drive/NetBoxHomePageViewController.h"
#include "app/drive/NetBoxShowListViewController.h"
#include "app/shell/BPSystem.h"
#include "app/shell/ShellFixture.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/standin/StandinProcess.h"
#include "cloud/user/UserCenterListener.h"
#include "support/Screenshots.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/TextField.h"

namespace tw::testing {

class DriveTest : public ShellTest {
 protected:
  static constexpr const char* kAccount = "tarnwick";
  static constexpr const char* kPassword = "tarnwick";

  static void SetUpTestSuite() {
    standin_ = new test::StandinProcess();
    if (standin_->running()) standin_->exportRoots();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    if (!standin_->running()) GTEST_SKIP() << standin_->why();
    ShellTest::SetUp();
    standin_->post("/_standin/reset", nlohmann::json::object());
    emptyDrive();
    TrsMainPageViewController::setCloudScreenMaker(
        [] { return std::make_shared<NetBoxHomePageViewController>(); });
    internet->status = NetStatusWiFi;
    host->status = NetStatusWiFi;
  }

  void TearDown() override {
    if (standin_ && standin_->running()) {
      standin_->post("/_standin/release", nlohmann::json::object());
    }
    ShellTest::TearDown();
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setHobCart(nullptr);
    TrsMainPageViewController::setCloudScreenMaker({});
  }

  // The program started, with its network status known (the delegate reads it after 3 s).
  void start() {
    skipTour();
    launch();
    harness->advance(AppDelegate::kInternetDelay + 0.1);
    ASSERT_EQ(app->getCurNetStatus(), NetStatusWiFi);
  }

  // Runs the loop until pred holds; answers of the stand-in arrive in real time.
  bool waitFor(const std::function<bool()>& pred, double limit = 30) {
    return harness->runUntil(pred, limit);
  }

  // Signs in through the cloud client, as a successful login screen leaves the process.
  void signIn() {
    struct Listener : UserCenterListener {
      std::shared_ptr<User> user;
      int32_t code = -99;
      void loginRet(std::shared_ptr<User> u, int32_t c, const std::any&, uint32_t) override {
        user = std::move(u);
        code = c;
      }
    };
    auto l = std::make_shared<Listener>();
    BpFeedBox::instance().login(kAccount, kPassword, std::nullopt, std::any(), l);
    ASSERT_TRUE(waitFor([&] { return l->code != -99; }));
    ASSERT_EQ(l->code, 0);
    BPSystem::setUser(l->user);
  }

  ui::NavigationController& nav() { return *WTUIManager::mainNavigationController(); }

  // The file list pushed on the stack by itself, as the drive shell's first tab shows it.
  std::shared_ptr<NetBoxShowListViewController> openList(
      NetBoxShowListViewController::Engines engines) {
    auto list = std::make_shared<NetBoxShowListViewController>(std::move(engines));
    nav().pushViewController(list, false);
    harness->settle();
    return list;
  }
  std::shared_ptr<NetBoxShowListViewController> openList() {
    return openList(NetBoxShowListViewController::processEngines());
  }

  // The cloud home, reached as a person does: the main page's cloud button.
  NetBoxHomePageViewController* openHome() {
    harness->tap(*app->viewController()->mainPage()->cloudButton());
    harness->advance(1);
    return dynamic_cast<NetBoxHomePageViewController*>(nav().topViewController());
  }
  // Taps the field and types into it.
  void typeInto(ui::TextField& field, const std::string& text) {
    harness->tap(field);
    harness->advance(0.5);
    while (field.length() > 0) harness->backspace();
    harness->type(text);
  }
  // The login overlay's answer: an alert, or the overlay gone.
  bool waitForLoginEnd(NetBoxHomePageViewController& home) {
    return waitFor([&] { return harness->alert() || !home.loginView(); });
  }

  // ----- the stand-in
  nlohmann::json knobs(const nlohmann::json& k) { return standin_->post("/_standin/knobs", k); }
  std::vector<nlohmann::json> entries(const std::string& what) {
    std::vector<nlohmann::json> out;
    for (auto& e : standin_->log()) {
      if (e.value("route", nlohmann::json()) == what ||
          e.value("command", nlohmann::json()) == what)
        out.push_back(e);
    }
    return out;
  }
  void clearLog() { standin_->post("/_standin/log/clear", nlohmann::json::object()); }
  void putFile(const std::string& path, const std::string& text) {
    standin_->post("/_standin/drive/put", {{"name", kAccount}, {"path", path}, {"text", text}});
  }
  void putPicture(const std::string& path);  // a small PNG
  void makeFolder(const std::string& path) {
    standin_->post("/_standin/drive/mkdir", {{"name", kAccount}, {"path", path}});
  }
  bool exists(const std::string& path) {
    const nlohmann::json drive = standin_->get("/_standin/drive?name=" + std::string(kAccount));
    for (auto& n : drive["nodes"]) {
      if (n["path"] == path || n["path"] == path + "/") return true;
    }
    return false;
  }
  void emptyDrive() {
    auto nodes = standin_->get("/_standin/drive?name=" + std::string(kAccount))["nodes"];
    for (auto& n : nodes) {
      std::string path = n["path"];
      if (path == "/") continue;
      std::string inner = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
      if (inner.find('/', 1) != std::string::npos) continue;  // goes with its top folder
      standin_->post("/_standin/drive/remove", {{"name", kAccount}, {"path", inner}});
    }
  }

  // ----- a look at the screen
  void shoot(const std::string& name) {
    harness->settle();
    EXPECT_TRUE(harness->png(support::screenshotPath("drive-" + name)));
  }

  // Texts of the visible labels, in tree order.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (auto* l : harness->findAll<ui::Label>()) out.push_back(l->text());
    return out;
  }

  static test::StandinProcess* standin_;
};

inline test::StandinProcess* DriveTest::standin_ = nullptr;

inline void DriveTest::putPicture(const std::string& path) {
  // A 1x1 PNG.
  static const char kPng[] =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
      "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  standin_->post("/_standin/drive/put",
                 {{"name", kAccount}, {"path", path}, {"data_base64", kPng}});
}

}  // namespace tw::testing
