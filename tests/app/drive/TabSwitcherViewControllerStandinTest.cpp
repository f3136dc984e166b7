// The drive shell on the process's engines against the stand-in: a file tapped in the list is
// downloaded under the overlay into the member's folder and opened; a failed download says so.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/album/WebViewController.h"
#include "app/drive/DriveFixture.h"
#include "app/drive/TabSwitcherViewController.h"
#include "cloud/storage/BpStorageLayout.h"

namespace tw::testing {
namespace {

class DriveShellStandinTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check start() and
    // signIn() would still run for a skipped test.
    if (IsSkipped()) return;
    start();
    signIn();
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of teardown. The user id is
    // read before the base teardown runs, and with no user signed in nothing is removed.
    std::error_code ec;
    if (auto user = BPSystem::getUserId()) {
      std::filesystem::remove_all(BpStorageLayout::manager().getUserDir(*user), ec);
    }
    DriveTest::TearDown();
  }
  TabSwitcherViewController& openShell() {
    shell = std::make_shared<TabSwitcherViewController>();
    nav().pushViewController(shell, false);
    shell->gotoNetBoxList();
    harness->settle();
    return *shell;
  }
  void tapRow(const std::string& name) {
    // A failed wait ends only this helper, and the test that called it carries on. The label must
    // exist before its frame can be read.
    ASSERT_TRUE(waitFor([&] { return harness->label(name) != nullptr; }));
    const ui::Rect at = ui::testing::Harness::windowFrame(*harness->label(name));
    harness->tapAt({at.x + at.width / 2, at.y + at.height / 2});
  }
  std::shared_ptr<TabSwitcherViewController> shell;
};

TEST_F(DriveShellStandinTest, ATappedFileIsDownloadedIntoTheMembersFolderAndOpened) {
  // In UTF-8 this makes 16 + 40000 + 1 = 40017 bytes, so the comparison below covers multi-byte
  // characters as well as length.
  const std::string text = "第一行 drive\n" + std::string(40000, 'x') + "\n";
  putFile("/文档/说明.txt", text);
  openShell();
  ASSERT_TRUE(waitFor([&] { return harness->label("文档") != nullptr; }));
  tapRow("文档");
  tapRow("说明.txt");
  harness->settle();
  ASSERT_NE(shell->downloadOverlay(), nullptr);
  EXPECT_TRUE(ui::testing::Harness::isShowing(shell->downloadOverlay()->view()));
  shoot("shell-download");
  ASSERT_TRUE(waitFor([&] { return dynamic_cast<WebViewController*>(nav().topViewController()); }));
  auto* viewer = dynamic_cast<WebViewController*>(nav().topViewController());
  EXPECT_EQ(viewer->getTitleLayerTitleText(), "说明.txt");
  const std::string local =
      BpStorageLayout::manager().getUserFilePath(*BPSystem::getUserId(), "/文档/说明.txt");
  std::ifstream in(local, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), text);
  EXPECT_FALSE(ui::testing::Harness::isShowing(shell->downloadOverlay()->view()));

  // Back in the list, the local copy opens at once.
  clearLog();
  // The log was cleared just before, so an empty "download" list at the end shows that the second
  // tap sent no new request.
  viewer->exit();
  harness->advance(0.5);
  tapRow("说明.txt");
  harness->advance(0.5);
  EXPECT_NE(dynamic_cast<WebViewController*>(nav().topViewController()), nullptr);
  EXPECT_TRUE(entries("download").empty());
}

TEST_F(DriveShellStandinTest, ADownloadTheServiceRefusesSaysDownloadFailedAndOpensNothing) {
  putFile("/坏.txt", "never arrives");
  // The rule touches only "download", so the list still loads and the row can be tapped.
  knobs({{"rules", {{"download", {{"http_status", 404}}}}}});
  openShell();
  tapRow("坏.txt");
  ASSERT_TRUE(waitFor([&] { return harness->alert() != nullptr; }));
  EXPECT_EQ(harness->alert()->message(), "下载失败");
  shoot("shell-download-failed");
  harness->answerAlert(0);
  harness->advance(0.5);
  EXPECT_EQ(nav().topViewController(), shell.get());
  EXPECT_FALSE(ui::testing::Harness::isShowing(shell->downloadOverlay()->view()));
}

}  // namespace
}  // namespace tw::testing
