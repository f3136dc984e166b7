/*
 * Launches the app, opens the transfer home from the main page and checks what its views show and
 * which screens its controls lead to. Tests prepare peers and pictures with inherited helpers such
 * as list() and storeAvatar(), open() brings the home to the top, and grid() and the readers
 * around it turn the live views into names and pictures to compare. Peers and avatars set before
 * open() show at once, while a later change to the list shows after tick() has let a refresh
 * period pass. A rebuilt grid has new buttons, so pointers from grid() are fetched again after a
 * change.
 */
#include <gtest/gtest.h>

#include "app/shell/BPSystem.h"
#include "app/shell/ViewController.h"
#include "app/transfer/DeviceHistoryRecordViewController.h"
#include "app/transfer/DeviceTransferPageViewController.h"
#include "app/transfer/TransferHomeFixture.h"
#include "app/transfer/TransferVideoSelectViewCtroller.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "support/Screenshots.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

using Home = DeviceTransferPageViewController;

// Adds the way into the home and the readers for its device grid. The readers go by tags, view
// types and subview order, so a change of these in the home changes what they return.
class HomeTest : public TransferHomeTest {
 protected:
  // The home, opened from the main page's transfer button.
  Home* open() {
    // The boot status and the screen registration are both set before launch(), so the app starts
    // with them and the tap can lead to this home.
    BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
    Home::registerAsTransferScreen();
    launch();
    auto* button = app->viewController()->mainPage()->transferButton();
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a method that returns a pointer.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(harness->tap(*button));
    harness->advance(1);
    // Null when the tap left another kind of screen on top.
    return dynamic_cast<Home*>(top());
  }
  std::vector<ui::Button*> grid(Home& home) {
    std::vector<ui::Button*> out;
    // Only tags from kFirstDeviceTag upward count as devices; other subviews are passed over. The
    // result keeps subview order, which the tests compare with the order of the peers given to
    // list().
    for (const auto& v : home.scrollview()->subviews()) {
      if (v->tag() >= Home::kFirstDeviceTag) out.push_back(dynamic_cast<ui::Button*>(v.get()));
    }
    return out;
  }
  static std::string nameOn(ui::Button& b) {
    // Takes the first label among the direct subviews; a button without one gives an empty string.
    for (const auto& v : b.subviews()) {
      if (auto* l = dynamic_cast<ui::Label*>(v.get())) return l->text();
    }
    return {};
  }
  // Lists only image views that hold an image, in subview order, so an index counts pictures and
  // not subviews. A picture with an empty name still takes its place in the result, which keeps
  // the avatar at index 0 whether it is a stored one or the default.
  static std::vector<std::string> picturesOn(ui::Button& b) {
    std::vector<std::string> names;
    for (const auto& v : b.subviews()) {
      auto* iv = dynamic_cast<ui::ImageView*>(v.get());
      if (iv && iv->image()) names.push_back(iv->image()->name());
    }
    return names;
  }
  std::vector<std::string> names(Home& home) {
    std::vector<std::string> out;
    for (auto* b : grid(home)) out.push_back(nameOn(*b));
    return out;
  }
  std::string countText() {
    return static_cast<ui::Label*>(harness->viewWithTag(Home::kDeviceCountTag))->text();
  }
  // Has an effect on the grid only while the home is uncovered, because a covered home stops
  // refreshing.
  void tick() { harness->advance(Home::kRefreshSeconds); }
};

TEST_F(HomeTest, WithoutDevicesTheCardAndAnEmptyGridShow) {
  auto* home = open();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->getTitleLayerTitleLabel()->text(), "文件传输");
  EXPECT_TRUE(spider->isRunning());
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(home->nickNameLabel()->text(), "我的手机");
  EXPECT_EQ(home->nickNameLabel()->tag(), Home::kNickNameTag);
  EXPECT_EQ(home->imgview()->image()->name(), "tr_middle_head_press") << "no own avatar stored";
  EXPECT_EQ(static_cast<ui::Label*>(harness->viewWithTag(Home::kBlueToothLabelTag))->text(),
            "连接蓝牙");
  // The grid is read after a refresh period, so the empty result holds for the periodic update and
  // not just for the first layout.
  tick();
  EXPECT_TRUE(grid(*home).empty());
  EXPECT_EQ(countText(), "(0)");
  EXPECT_EQ(home->scrollview()->contentSize().height, 470);
  harness->png(support::screenshotPath("transfer-home-empty"));
}

TEST_F(HomeTest, FiveDevicesFillTwoRowsWithTheirTypesAndAvatars) {
  // Own peer, avatars and list are set before open(), since the grid is read below without a
  // tick(). The number given to storeAvatar() returns in expectClippedAvatar(), 40 for the own
  // card and 230 for the first peer, so mixing up the two pictures fails the test.
  wifi->me = makePeer("0f0000000009", "我的手机");
  storeAvatar("0f0000000009", 40);
  storeAvatar("0a0000000001", 230);
  list({makePeer("0a0000000001", "客厅电脑", TpPeer::TpProductIdPc),
        makePeer("0b0000000002", "小王的手机", TpPeer::TpProductIdPhoneOther),
        makePeer("0c0000000003", "平板", 27), makePeer("0d0000000004", "老李"),
        makePeer("0e0000000005", "第五台")});
  auto* home = open();
  ASSERT_NE(home, nullptr);
  EXPECT_NE(home->imgview()->image()->name(), "tr_middle_head_press") << "the stored own avatar";
  auto buttons = grid(*home);
  ASSERT_EQ(buttons.size(), 5u) << "the known devices show as the screen appears";
  EXPECT_EQ(countText(), "(5)");
  // Four buttons of 80 x 100 fill a row, and the first row starts at y 320. Index 3 is column 3 of
  // row 0, so x = 3 * 80 = 240; index 4 wraps to column 0 of row 1, so y = 320 + 100 = 420.
  EXPECT_EQ(buttons[4]->frame(), (ui::Rect{0, 420, 80, 100}));
  EXPECT_EQ(buttons[3]->frame(), (ui::Rect{240, 320, 80, 100}));
  // The second row adds its 100 to the 470 of an empty grid.
  EXPECT_EQ(home->scrollview()->contentSize().height, 570);
  EXPECT_EQ(picturesOn(*buttons[0]),
            (std::vector<std::string>{"", "tr_middle_head_z", "tr_bottom_pc"}))
      << "a stored avatar is a decoded picture, without a resource name";
  EXPECT_EQ(picturesOn(*buttons[1]),
            (std::vector<std::string>{"tr_middle_head", "tr_middle_head_z", "tr_bottom_phone"}));
  // Product id 27 gets no type picture, so the list ends after two names, while the next peer,
  // made without an id, ends with the phone.
  EXPECT_EQ(picturesOn(*buttons[2]),
            (std::vector<std::string>{"tr_middle_head", "tr_middle_head_z"}));
  EXPECT_EQ(picturesOn(*buttons[3]).back(), "tr_bottom_phone");
  expectClippedAvatar(*home->imgview(), 40);
  expectClippedAvatar(*buttons[0]->subviews()[0], 230);
  harness->png(support::screenshotPath("transfer-home"));

  // Going into a session and back shows that the refresh depends on the home being on top: off
  // while covered, on again after the return, with the same home object.
  ASSERT_TRUE(harness->tap(*buttons[3]));
  harness->advance(1);
  ASSERT_NE(session(), nullptr);
  EXPECT_EQ(session()->targetDevice()->getPeerId(), "0d0000000004");
  EXPECT_FALSE(home->isRefreshing()) << "covered: the refresh stops";
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);
  EXPECT_EQ(top(), home);
  EXPECT_TRUE(home->isRefreshing());
}

TEST_F(HomeTest, DeviceNamesShowWithoutLineBreaksOrDirectionOverrides) {
  // U+202E turns the text after it right to left, so "gpj.exe" would be displayed as "exe.jpg";
  // U+2067 and U+2069 open and close a right-to-left isolate. Each of these, like the line break
  // and the tab, becomes one U+FFFD instead of vanishing, so the replacement stays visible in the
  // name.
  list({makePeer("0a0000000001", "客厅\n电脑\u202Egpj.exe", TpPeer::TpProductIdPc),
        makePeer("0b0000000002", "\u2067平板\u2069\t")});
  auto* home = open();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(names(*home),
            (std::vector<std::string>{"客厅\uFFFD电脑\uFFFDgpj.exe", "\uFFFD平板\uFFFD\uFFFD"}));
}

TEST_F(HomeTest, TheGridFollowsWhoIsThereNotOnlyHowMany) {
  list({makePeer("0a0000000001", "甲"), makePeer("0b0000000002", "乙")});
  auto* home = open();
  ASSERT_EQ(names(*home), (std::vector<std::string>{"甲", "乙"}));
  // The build counter tells an untouched grid from one rebuilt with the same content, which the
  // names alone cannot.
  const int builds = home->gridBuilds();
  tick();
  EXPECT_EQ(home->gridBuilds(), builds) << "nothing changed, nothing rebuilt";

  // 乙 leaves and 丙 arrives within one tick: the count stays 2.
  list({makePeer("0a0000000001", "甲"), makePeer("0c0000000003", "丙")});
  tick();
  EXPECT_EQ(names(*home), (std::vector<std::string>{"甲", "丙"}));
  ASSERT_TRUE(harness->tap(*grid(*home)[1]));
  harness->advance(1);
  ASSERT_NE(session(), nullptr);
  EXPECT_EQ(session()->targetDevice()->getPeerId(), "0c0000000003")
      << "the button opens the device it shows";
  // The home must be on top again before the next tick(), because its refresh stands still while
  // the session covers it.
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);

  // A new name, then a new avatar, each rebuild the grid.
  list({makePeer("0a0000000001", "甲的新名字"), makePeer("0c0000000003", "丙")});
  tick();
  EXPECT_EQ(names(*home), (std::vector<std::string>{"甲的新名字", "丙"}));
  EXPECT_EQ(picturesOn(*grid(*home)[1])[0], "tr_middle_head");
  storeAvatar("0c0000000003", 200);
  tick();
  EXPECT_EQ(picturesOn(*grid(*home)[1])[0], "") << "the card's avatar arrived";
  auto* before = grid(*home)[1];
  // The old and the new avatar are both decoded pictures with an empty name, so picturesOn()
  // cannot tell them apart; a different button object shows the rebuild.
  storeAvatar("0c0000000003", 90, 24);
  tick();
  EXPECT_NE(grid(*home)[1], before) << "a changed avatar is drawn anew";

  list({});
  tick();
  EXPECT_TRUE(grid(*home).empty());
  EXPECT_EQ(countText(), "(0)");
  EXPECT_EQ(home->scrollview()->contentSize().height, 470);
}

TEST_F(HomeTest, TheCardShowsTheStoredAvatarWhenTheHomeAppearsAgain) {
  // Avatars are stored under a peer id, so the own peer needs the same id that storeAvatar() is
  // given below.
  wifi->me = makePeer("0f0000000009", "我的手机");
  auto* home = open();
  ASSERT_NE(home, nullptr);
  ASSERT_EQ(home->imgview()->image()->name(), "tr_middle_head_press");
  // The card editor is left with "返回" after a new avatar was framed and stored.
  const ui::Rect card = ui::testing::Harness::windowFrame(*home->imgview());
  harness->tapAt({card.x + card.width / 2, card.y + card.height / 2});
  harness->advance(1);
  ASSERT_NE(dynamic_cast<TwTransferEditPhotoVIewController*>(top()), nullptr);
  // Stored while the editor covers the home, whose picture was set earlier. No tick() follows: the
  // new picture is expected once the home is back on top.
  storeAvatar("0f0000000009", 40);
  ASSERT_TRUE(harness->tap(*harness->button(" 返回")));
  harness->advance(1);
  ASSERT_EQ(top(), home);
  ASSERT_NE(home->imgview()->image(), nullptr);
  EXPECT_EQ(home->imgview()->image()->name(), "") << "the stored avatar, a decoded picture";
  expectClippedAvatar(*home->imgview(), 40);
}

TEST_F(HomeTest, TheBlueToothSwitchAsksBeforeTurningOnAndTurnsOffAtOnce) {
  auto* home = open();
  ASSERT_NE(home, nullptr);
  auto* connect = harness->viewWithTag(Home::kBlueToothButtonTag);
  auto* text = static_cast<ui::Label*>(connect->viewWithTag(Home::kBlueToothLabelTag));
  ASSERT_TRUE(harness->tap(*connect));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->title(), "提示");
  EXPECT_EQ(harness->alert()->message(), "请当前用户确认在系统设置已经打开蓝牙设备");
  // Button 0 declines: the spider type stays 1 and the label still offers to connect. Button 1,
  // answered on the second try, moves the type to 3, starts bluetooth once and turns the label
  // into the offer to switch off.
  harness->answerAlert(0);
  EXPECT_EQ(spider->getSpiderType(), 1u);
  EXPECT_EQ(text->text(), "连接蓝牙");
  harness->tap(*connect);
  harness->answerAlert(1);
  EXPECT_EQ(spider->getSpiderType(), 3u);
  EXPECT_EQ(bluetooth->starts, 1);
  EXPECT_EQ(text->text(), "关闭蓝牙");
  // The same button now acts in the on state, taking the type from 3 back to 1 with one stop to
  // match the one start.
  harness->tap(*connect);
  EXPECT_EQ(harness->alert(), nullptr) << "turning off asks nothing";
  EXPECT_EQ(spider->getSpiderType(), 1u);
  EXPECT_EQ(bluetooth->stops, 1);
  EXPECT_EQ(text->text(), "连接蓝牙");
}

TEST_F(HomeTest, TheCardTheSendButtonsAndTheHistoryLeadToTheirScreens) {
  auto* home = open();
  ASSERT_NE(home, nullptr);
  // Pairs a way to find a view with a check of the screen it opens. The lookup is a function that
  // runs inside the loop, so it finds the views as they are after the previous case has returned
  // to the home.
  struct Case {
    std::function<ui::View*()> what;
    std::function<bool(ui::ViewController*)> is;
  } cases[] = {
      {[&] { return harness->viewWithTag(Home::kNickNameTag)->superview()->subviews()[2].get(); },
       [](ui::ViewController* c) { return dynamic_cast<TwTransferEditPhotoVIewController*>(c); }},
      {[&] { return home->imgview(); },
       [](ui::ViewController* c) { return dynamic_cast<TwTransferEditPhotoVIewController*>(c); }},
      {[&] {
         // The button is recognised by its normal-state picture; the null check comes first
         // because a button may have none.
         return harness->find<ui::Button>([](ui::Button& b) {
           return b.imageForState(ui::kStateNormal) &&
                  b.imageForState(ui::kStateNormal)->name() == "tr_middle_mov";
         });
       },
       [](ui::ViewController* c) { return dynamic_cast<TransferVideoSelectViewCtroller*>(c); }},
      {[&] {
         return harness->find<ui::Button>([](ui::Button& b) {
           return b.imageForState(ui::kStateNormal) &&
                  b.imageForState(ui::kStateNormal)->name() == "head_history_btn";
         });
       },
       [](ui::ViewController* c) { return dynamic_cast<DeviceHistoryRecordViewController*>(c); }},
  };
  int i = 0;
  for (auto& c : cases) {
    // The index in a failure message names the case: 0 and 1 are the card, 2 the video button, 3
    // the history button.
    SCOPED_TRACE(i++);
    ui::View* view = c.what();
    ASSERT_NE(view, nullptr);
    harness->tap(*view);
    harness->advance(1);
    EXPECT_TRUE(c.is(top()));
    // Removes the screen just opened, so the next lookup and the final back tap start from the
    // home.
    app->navigationController()->popToViewController(*home, false);
    harness->advance(1);
  }
  // The back button stops the refresh and leaves.
  ASSERT_TRUE(harness->tap(*harness->button(" 返回")));
  harness->advance(1);
  EXPECT_EQ(top(), app->viewController());
}

}  // namespace
}  // namespace tw::testing
