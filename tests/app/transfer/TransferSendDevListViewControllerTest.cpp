/*
 * Drives the device chooser from the outside: a test fills the device registry, opens the chooser
 * with files to send, moves the harness clock and taps rows or buttons. What comes of it is read
 * from the screen on top, the session's target device and the recorded sends. Three stored or
 * timed states shape the flow: the boot status and the guide value, which are written before the
 * screen opens, and the count of refresh ticks that saw no device. Forty such ticks in a row
 * replace the refreshing with a panel, and the panel's buttons start it again.
 */
#include <gtest/gtest.h>

#include "app/shell/BPSystem.h"
#include "app/shell/ViewController.h"
#include "app/transfer/DeviceGuideController.h"
#include "app/transfer/DeviceSearchFailView.h"
#include "app/transfer/TransferHomeFixture.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "support/Screenshots.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/TableView.h"

namespace tw::testing {
namespace {

using Chooser = TransferSendDevListViewController;

class ChooserTest : public TransferHomeTest {
 protected:
  // The chooser for two local files, pushed on the launched program (guide seen before).
  std::shared_ptr<Chooser> open(bool guideSeen = true) {
    // With false the stored guide value stays as it is, so a test decides for itself whether the
    // guide shows.
    if (guideSeen)
      BPSystem::writeValue(DeviceGuideController::kNotEntry, DeviceGuideController::kGuideKey);
    // A test may have launched already, and a second open() in one test reuses the running
    // program. The boot status is written before launch(), so that the program starts with it in
    // place.
    if (!app) {
      BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
      launch();
    }
    // open() does not create these two files. The tests look at the paths that arrive in sends,
    // not at contents.
    auto chooser = Chooser::pushWithFiles(SendFileInfo::localPaths({"/tmp/a.jpg", "/tmp/b.txt"}));
    harness->advance(1);
    return chooser;
  }
  // Joins the texts of all labels inside a cell, so an unexpected extra label text in a row makes
  // the comparison fail too. The search row is part of the result.
  std::vector<std::string> rowNames(Chooser& chooser) {
    std::vector<std::string> names;
    for (int row = 0; row < chooser.tableView()->numberOfRows(0); ++row) {
      auto* cell = chooser.tableView()->cellForRow({0, row});
      // A row without a cell is left out, so the result can be shorter than numberOfRows().
      if (!cell) continue;
      std::string text;
      for (auto* l :
           harness->findAll<ui::Label>([&](ui::Label& l) { return l.isDescendantOf(*cell); })) {
        text += l->text();
      }
      names.push_back(text);
    }
    return names;
  }
  ui::TableViewCell* row(Chooser& chooser, int index) {
    return chooser.tableView()->cellForRow({0, index});
  }
  // Null while no panel is on screen, which the tests use to check that it is absent.
  DeviceSearchFailView* panel() { return harness->find<DeviceSearchFailView>(); }
  // The refresh ticks, one after the other.
  void ticks(int n) {
    // Advancing one period at a time lets the loop run between ticks, so that n refreshes are
    // counted one by one.
    for (int i = 0; i < n; ++i) harness->advance(Chooser::kRefreshSeconds);
  }
};

TEST_F(ChooserTest, ListsTheKnownDevicesAtOnceWithTheSearchRowLast) {
  list({makePeer("0a0000000001", "客厅电脑", TpPeer::TpProductIdPc),
        makePeer("0b0000000002", "小王的手机")});
  storeAvatar("0b0000000002", 220);
  auto chooser = open();
  EXPECT_EQ(top(), chooser.get());
  EXPECT_EQ(chooser->getTitleLayerTitleLabel()->text(), "发送文件到");
  EXPECT_EQ(rowNames(*chooser),
            (std::vector<std::string>{"客厅电脑", "小王的手机", "正在搜索更多设备"}));
  EXPECT_EQ(spider->isRunning(), true);
  EXPECT_EQ(searches, 1) << "one search as the chooser appears";
  EXPECT_EQ(chooser->tableView()->rectForRow({0, 1}).height, 70);
  // The avatar has no tag to look for here, so it is found as the image view 63 wide inside row 1.
  auto avatars = harness->findAll<ui::ImageView>([&](ui::ImageView& v) {
    return v.isDescendantOf(*row(*chooser, 1)) && v.frame().width == 63;
  });
  ASSERT_FALSE(avatars.empty());
  // The 220 passed to storeAvatar() is what the drawn avatar is checked against.
  expectClippedAvatar(*avatars[0], 220);
  harness->png(support::screenshotPath("transfer-chooser"));
}

TEST_F(ChooserTest, DeviceNamesShowWithoutLineBreaksOrDirectionOverrides) {
  // The carriage return, the line feed and U+202E each become one U+FFFD: two marks before 电脑 and
  // one before gpj.exe. Left in place, the right-to-left override would display "gpj.exe" as
  // "exe.jpg" and make a program look like a picture.
  list({makePeer("0a0000000001", "客厅\r\n电脑\u202Egpj.exe", TpPeer::TpProductIdPc)});
  auto chooser = open();
  EXPECT_EQ(rowNames(*chooser),
            (std::vector<std::string>{"客厅\uFFFD\uFFFD电脑\uFFFDgpj.exe", "正在搜索更多设备"}));
}

TEST_F(ChooserTest, ATapSendsToTheDeviceThatWasDrawnInThatRow) {
  list({makePeer("0b0000000002", "乙"), makePeer("0c0000000003", "丙")});
  auto chooser = open();
  ASSERT_EQ(rowNames(*chooser)[0], "乙");
  // A device whose id sorts first arrives between two refreshes: the registry's list now has
  // it in row 0, but the user still sees and taps 乙 there.
  wifi->table["0a0000000001"] = makePeer("0a0000000001", "甲");
  // No time is advanced between the change to the table and this tap, so row 0 still shows 乙. A
  // chooser that looked up index 0 in the registry at tap time would send to 甲.
  ASSERT_TRUE(harness->tap(*row(*chooser, 0)));
  harness->advance(1);
  ASSERT_NE(session(), nullptr);
  EXPECT_EQ(session()->targetDevice()->getPeerId(), "0b0000000002");
  EXPECT_EQ(session()->getTitleLayerTitleLabel()->text(), "乙");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].device->getPeerId(), "0b0000000002");
  EXPECT_EQ(sends[0].paths, (std::vector<std::string>{"/tmp/a.jpg", "/tmp/b.txt"}));
  auto& stack = app->navigationController()->viewControllers();
  // The session is the last entry of the stack, so the entry before it has to be the chooser.
  EXPECT_EQ(stack[stack.size() - 2].get(), chooser.get()) << "the chooser stays below";
}

TEST_F(ChooserTest, ADeviceGoneSinceTheDrawingAndTheSearchRowOpenNothing) {
  list({makePeer("0b0000000002", "乙")});
  auto chooser = open();
  ASSERT_TRUE(harness->tap(*row(*chooser, 1)));  // the search row
  harness->advance(1);
  EXPECT_EQ(top(), chooser.get());
  // The registry is emptied after 乙 was drawn, so the next tap lands on a row whose device has
  // left.
  list({});
  ASSERT_TRUE(harness->tap(*row(*chooser, 0)));
  harness->advance(1);
  EXPECT_EQ(top(), chooser.get());
  EXPECT_TRUE(sends.empty()) << "nothing goes to a device that left";
  EXPECT_EQ(rowNames(*chooser), std::vector<std::string>{"正在搜索更多设备"})
      << "and the list shows that it left";
}

TEST_F(ChooserTest, DriveFilesGoToTheSessionAsDriveFiles) {
  list({makePeer("0b0000000002", "乙")});
  // The chooser is pushed directly here, because open() passes local paths, so the steps that
  // open() takes before the push are repeated.
  BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
  BPSystem::writeValue(DeviceGuideController::kNotEntry, DeviceGuideController::kGuideKey);
  launch();
  auto file = std::make_shared<BpFile>();
  file->mPath = "/photos/";
  file->mFileName = "a.jpg";
  file->mShareUrl = "http://127.0.0.1:1/share/a.jpg";
  auto chooser = Chooser::pushWithFiles(SendFileInfo::boxFiles({file}));
  harness->advance(1);
  ASSERT_TRUE(harness->tap(*row(*chooser, 0)));
  harness->advance(1);
  ASSERT_NE(session(), nullptr);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_TRUE(sends[0].paths.empty()) << "offered as drive files, not sent as local ones";
  // The folder in mPath is not part of the recorded name: "/photos/" and "a.jpg" arrive as
  // "a.jpg".
  EXPECT_EQ(sends[0].shared, std::vector<std::string>{"a.jpg"});
}

TEST_F(ChooserTest, AMinuteWithoutDevicesBringsThePanelAndADeviceResetsTheCount) {
  auto chooser = open();
  // 38 empty ticks, then one that sees a device. Had the count stayed at 38, the panel would come
  // on the second of the following 39 empty ticks. With the reset it takes all 40.
  ticks(38);
  wifi->table["0b0000000002"] = makePeer("0b0000000002", "乙");
  ticks(1);  // the 39th tick sees a device
  EXPECT_EQ(chooser->emptyTicks(), 0);
  list({});
  ticks(39);
  EXPECT_EQ(panel(), nullptr);
  ticks(1);
  ASSERT_NE(panel(), nullptr) << "forty empty ticks in a row";
  EXPECT_FALSE(chooser->isRefreshing());
  EXPECT_EQ(rowNames(*chooser), std::vector<std::string>{"正在搜索更多设备"});
  harness->png(support::screenshotPath("transfer-chooser-no-device"));
  // A timer still running would go on counting here and could stack a second panel on the first.
  ticks(5);
  EXPECT_EQ(harness->findAll<DeviceSearchFailView>().size(), 1u) << "the timer stays stopped";

  // Both buttons have the same effect: the panel closes and the refreshing resumes. The second
  // round relies on the panel that the first one brought back at its end.
  for (const char* way : {"重试", "取消"}) {
    SCOPED_TRACE(way);
    ASSERT_NE(panel(), nullptr);
    ASSERT_TRUE(harness->tap(*harness->button(way)));
    harness->settle();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(chooser->isRefreshing());
    // 39 ticks without a panel and one more with it show that nothing of the old count was carried
    // over.
    ticks(39);
    EXPECT_EQ(panel(), nullptr);
    ticks(1);
    EXPECT_NE(panel(), nullptr) << "the count started again from 0";
  }
}

TEST_F(ChooserTest, ThePanelsBlueToothButtonAsksThenTurnsBlueToothOnAndSearchesAgain) {
  auto chooser = open();
  // Discovery starts with type 1, the value that a refused question has to leave unchanged.
  spider->startDiscover();
  ticks(40);
  ASSERT_NE(panel(), nullptr);
  ASSERT_TRUE(harness->tap(*harness->button("开启蓝牙传输")));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "请当前用户确认在系统设置已经打开蓝牙设备");
  harness->answerAlert(0);  // "取消": nothing turned on, but the search goes on
  EXPECT_EQ(spider->getSpiderType(), 1u);
  EXPECT_EQ(panel(), nullptr);
  EXPECT_TRUE(chooser->isRefreshing());
  ticks(40);
  ASSERT_TRUE(harness->tap(*harness->button("开启蓝牙传输")));
  harness->answerAlert(1);
  // The type goes from 1 to 3, so the kind of search that was already running is kept.
  EXPECT_EQ(spider->getSpiderType(), 3u);
  EXPECT_EQ(bluetooth->starts, 1);
  EXPECT_EQ(panel(), nullptr);
  // Already on: the button searches again and never turns Bluetooth off.
  ticks(40);
  ASSERT_TRUE(harness->tap(*harness->button("开启蓝牙传输")));
  harness->settle();
  // With Bluetooth on there is nothing to confirm, so the tap goes straight back to searching.
  EXPECT_EQ(harness->alert(), nullptr);
  EXPECT_EQ(spider->getSpiderType(), 3u);
  EXPECT_EQ(panel(), nullptr);
  EXPECT_TRUE(chooser->isRefreshing());
}

TEST_F(ChooserTest, TheGuideShowsUntilTickedAndItsBackButtonLeavesTheChooser) {
  // Launching here leaves the guide value unwritten, and open(false) then finds app set and skips
  // its own launch.
  BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
  launch();
  auto chooser = open(false);
  auto* guide = harness->find<DeviceGuideController>();
  ASSERT_NE(guide, nullptr);
  EXPECT_NE(harness->label("设备连接"), nullptr);
  harness->png(support::screenshotPath("transfer-chooser-guide"));
  ASSERT_TRUE(harness->tap(*guide->checkButton()));
  EXPECT_EQ(BPSystem::getValueWithKey("DeviceGuideValue"), "notEntry");
  // The start button's label lies over it and lets the tap through.
  ASSERT_TRUE(harness->tap(*guide->startButton()));
  harness->settle();
  EXPECT_EQ(harness->find<DeviceGuideController>(), nullptr);
  EXPECT_EQ(top(), chooser.get());
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);

  open(false);
  EXPECT_EQ(harness->find<DeviceGuideController>(), nullptr) << "ticked: not shown again";
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);

  // Unticking stores "entry", and the guide comes back next time.
  BPSystem::writeValue(DeviceGuideController::kEntry, DeviceGuideController::kGuideKey);
  auto again = open(false);
  // The guide found earlier has left the screen, so its pointer must not be used again and the new
  // one is looked up.
  guide = harness->find<DeviceGuideController>();
  ASSERT_NE(guide, nullptr);
  // The first tap ticks the box and the second unticks it, so the value passes through "notEntry"
  // and ends as "entry".
  harness->tap(*guide->checkButton());
  harness->tap(*guide->checkButton());
  EXPECT_EQ(BPSystem::getValueWithKey("DeviceGuideValue"), "entry");
  // The guide's own back button leaves the chooser.
  ASSERT_TRUE(harness->tap(*harness->find<ui::Button>(
      [&](ui::Button& b) { return b.isDescendantOf(*guide) && b.currentTitle() == " 返回"; })));
  harness->advance(1);
  EXPECT_NE(top(), again.get());
  // The test still holds the chooser after it left the stack, so it can check that leaving stopped
  // the refreshing.
  EXPECT_FALSE(again->isRefreshing());
}

}  // namespace
}  // namespace tw::testing
