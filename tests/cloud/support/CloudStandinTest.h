#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <any>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/box/BpFeedBox.h"
#include "cloud/standin/StandinProcess.h"
#include "cloud/user/BpUserCenterImpl.h"
#include "rt/Clock.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace tw::test {

// Records every user-center callback.
class RecordingUserCenter : public UserCenterListener {
 public:
  struct Login {
    std::shared_ptr<User> user;
    int32_t code;
    uint32_t taskId;
  };
  void loginRet(std::shared_ptr<User> user, int32_t code, const std::any&, uint32_t id) override {
    logins.push_back({std::move(user), code, id});
  }
  void getVerifyCodeRet(std::optional<std::vector<uint8_t>> picture, int32_t code, const std::any&,
                        uint32_t) override {
    pictures.emplace_back(std::move(picture), code);
  }
  std::vector<Login> logins;
  std::vector<std::pair<std::optional<std::vector<uint8_t>>, int32_t>> pictures;
};

// A suite against the stand-in service started for it on 127.0.0.1 (a port of its own), with
// the client's roots pointed at it and a fresh application home. The test thread's run loop
// runs on a manual clock: answers arrive in real time, while the protocol's timers (the
// 16-second watchdog, the 4-second verdict queries) fire only when the test moves the clock.
class CloudStandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new StandinProcess();
    if (!standin_->running()) return;
    standin_->exportRoots();
    setenv("TARNWICK_HOME", home().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  // One home per process, removed when it ends: the response cache is made once per process
  // and keeps the folder it first saw, which later suites of the same run still use.
  static const std::string& home() {
    // Never destroyed, so that it outlives the exit handler that removes the folder.
    static const std::string* const path = [] {
      char tmpl[] = "/tmp/tw-cloud-client-XXXXXX";
      auto* made = new std::string(mkdtemp(tmpl) ? tmpl : "");
      std::atexit([] {
        std::error_code ec;
        if (!home().empty()) std::filesystem::remove_all(home(), ec);
      });
      return made;
    }();
    return *path;
  }

  void SetUp() override {
    if (!standin_->running()) GTEST_SKIP() << standin_->why();
    standin_->post("/_standin/reset", nlohmann::json::object());
    clock_ = std::make_shared<rt::ManualClock>();
    loop_ = rt::RunLoop::create(clock_);
    loop_->bindToCurrentThread();
  }
  void TearDown() override {
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setHobCart(nullptr);
    if (standin_ && standin_->running())
      standin_->post("/_standin/release", nlohmann::json::object());
  }

  // Runs the loop until pred holds. The loop looks at pred only after work, so conditions
  // that only the service changes (its log) are looked at again every 50 ms as well.
  bool waitFor(const std::function<bool()>& pred, double limit = 30.0) {
    for (double waited = 0; waited < limit; waited += 0.05) {
      if (loop_->runUntil(pred, 0.05)) return true;
    }
    return pred();
  }

  // The whole chain for the default account; the code of loginRet, or 99 when none came.
  int32_t signIn(const std::string& name = "tarnwick", const std::string& password = "tarnwick",
                 std::optional<std::string> code = std::nullopt) {
    auto l = std::make_shared<RecordingUserCenter>();
    BpFeedBox::instance().login(name, password, code, std::any(), l);
    if (!waitFor([&] { return !l->logins.empty(); })) return 99;
    return l->logins.front().code;
  }

  nlohmann::json knobs(const nlohmann::json& k) { return standin_->post("/_standin/knobs", k); }
  nlohmann::json log() { return standin_->log(); }
  // Log entries of a route or a portal command type.
  std::vector<nlohmann::json> entries(const std::string& what) {
    std::vector<nlohmann::json> out;
    for (auto& e : log()) {
      if (e.value("route", nlohmann::json()) == what ||
          e.value("command", nlohmann::json()) == what)
        out.push_back(e);
    }
    return out;
  }
  nlohmann::json driveNode(const std::string& path, const std::string& name = "tarnwick") {
    const nlohmann::json drive = standin_->get("/_standin/drive?name=" + name);
    for (auto& n : drive["nodes"]) {
      if (n["path"] == path || n["path"] == path + "/") return n;  // folders end in "/"
    }
    return nullptr;
  }
  void putFile(const std::string& path, const std::string& text,
               const std::string& name = "tarnwick") {
    standin_->post("/_standin/drive/put", {{"name", name}, {"path", path}, {"text", text}});
  }

  static StandinProcess* standin_;
  std::shared_ptr<rt::ManualClock> clock_;
  std::shared_ptr<rt::RunLoop> loop_;
};

inline StandinProcess* CloudStandinTest::standin_ = nullptr;

}  // namespace tw::test
