// A navigation stack on the harness with a plain screen at its bottom, and a peer store in a
// folder of the test's own, for the peer-transfer screens.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/shell/TwoLayerViewController.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferEngines.h"
#include "peer/model/TpDeviceContext.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "support/FileText.h"
#include "ui/AlertView.h"
#include "ui/NavigationController.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

using support::readFile;

// A derived fixture that overrides SetUp() has to call this one first, because files, harness and
// nav are made here.
class TransferScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep the folders of test processes running side by side
    // apart.
    folder = std::filesystem::temp_directory_path() /
             ("tw-transfer-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left a folder behind, and the tests count
    // files, so each starts from an empty one.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    files = std::make_shared<TpFileManager>(folder);
    // A registry without transports: a screen that reaches for the devices finds none, and
    // nothing is sent on the machine's network.
    TransferEngines e;
    e.spider = std::make_shared<TpSpider>(
        [](unsigned) -> std::shared_ptr<TpDeviceContext> { return nullptr; });
    e.searchNow = [] {};
    e.files = files;
    e.nickName = [] { return std::optional<std::string>("我的手机"); };
    // This default outlives the fixture, so TearDown() puts std::nullopt back for the next test.
    TransferEngines::setDefault(e);
    harness = std::make_unique<ui::testing::Harness>();
    bottom = std::make_shared<TwoLayerViewController>();
    nav = std::make_shared<ui::NavigationController>(bottom);
    nav->setNavigationBarHidden(true);
    WTUIManager::setMainNavigationController(nav);
    harness->setRoot(nav);
  }

  // Alerts and the two static settings go first, while the screens still exist. The folder goes
  // last, after the fixture has let go of stack and harness.
  void TearDown() override {
    ui::AlertView::dismissAllSilently();
    WTUIManager::setMainNavigationController({});
    TransferEngines::setDefault(std::nullopt);
    nav.reset();
    bottom.reset();
    harness.reset();
    std::filesystem::remove_all(folder);
  }

  // The push is not animated, and settle() runs before the test looks at the screen.
  void push(std::shared_ptr<ui::ViewController> screen) {
    nav->pushViewController(std::move(screen), false);
    harness->settle();
  }
  // The pointer is borrowed from the stack, so do not keep it past a pop.
  ui::ViewController* top() const { return nav->topViewController(); }
  size_t depth() const { return nav->viewControllers().size(); }

  // Binary mode keeps the bytes as given. The temporary stream closes at the end of its statement,
  // so the file is complete on return.
  static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::filesystem::path folder;
  std::shared_ptr<TpFileManager> files;
  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<TwoLayerViewController> bottom;
  std::shared_ptr<ui::NavigationController> nav;
};

}  // namespace tw::testing
