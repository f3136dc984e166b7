/*
 * Queues alerts, covers the screen with them and answers alerts and action sheets, checking what
 * the delegate hears and what is left showing. Each test makes a Harness and gives it a root
 * screen before it shows anything. Answers are then given by button index or by a tap at a point,
 * and the results are read from the harness and from a recorder shared by the alerts of a test.
 * The alerts take that recorder as a weak pointer, so the test's own shared pointer keeps it
 * alive.
 */
#include <gtest/gtest.h>

#include "ui/ActionSheet.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

// Alerts and sheets write into one click list, so a test can compare a whole session at once. A
// sheet's click is stored under -1, which cannot be mistaken for the positive tags given to
// alerts.
struct Answers : AlertViewDelegate, ActionSheetDelegate {
  std::vector<std::pair<int, int>> clicks;  // (tag, index)
  std::vector<std::string> order;
  void clickedButtonAtIndex(AlertView& alert, int index) override {
    clicks.emplace_back(alert.tag(), index);
    order.push_back("clicked");
  }
  void willDismiss(AlertView&, int) override { order.push_back("willDismiss"); }
  void didDismiss(AlertView&, int) override { order.push_back("didDismiss"); }
  void clickedButtonAtIndex(ActionSheet&, int index) override { clicks.emplace_back(-1, index); }
};

// The cancel title comes first, so index 0 cancels and index 1 confirms. The tag tells the alerts
// apart in the click list.
std::shared_ptr<AlertView> question(int tag, std::weak_ptr<AlertViewDelegate> delegate,
                                    std::string message = "确定要删除吗?") {
  auto alert = AlertView::create("提示", std::move(message), std::move(delegate), "取消", {"确定"});
  alert->setTag(tag);
  return alert;
}

TEST(AlertViewTest, OneAlertIsUpAndTheOthersWaitInOrder) {
  Harness h;
  h.setRoot(std::make_shared<ViewController>());
  auto answers = std::make_shared<Answers>();
  auto first = question(1, answers);
  auto second = question(2, answers, "第二个");
  auto third = question(3, answers, "第三个");
  first->show();
  second->show();
  third->show();
  h.settle();
  EXPECT_EQ(h.alert(), first.get());
  // The alert that is up is not part of the waiting list.
  EXPECT_EQ(AlertView::waitingAlerts(), (std::vector<AlertView*>{second.get(), third.get()}));
  EXPECT_EQ(first->cancelButtonIndex(), 0);
  EXPECT_EQ(first->buttonTitles(), (std::vector<std::string>{"取消", "确定"}));

  // The next alert is already up when this returns; no settle is needed in between.
  ASSERT_TRUE(h.answerAlert(1));
  EXPECT_EQ(h.alert(), second.get());
  // Taps on its buttons go through hit testing like any other.
  ASSERT_NE(h.button("取消"), nullptr);
  EXPECT_TRUE(h.tap(*h.button("取消")));
  EXPECT_EQ(h.alert(), third.get());
  // A waiting alert can be taken back; the one that is up stays.
  auto fourth = question(4, answers);
  fourth->show();
  // The fourth alert is still waiting behind the third, so this takes it out of the queue without
  // a click. That is why nothing is up after the third is answered and why the click list ends at
  // tag 3.
  fourth->dismiss(0);
  ASSERT_TRUE(h.answerAlert(0));
  EXPECT_EQ(h.alert(), nullptr);
  EXPECT_EQ(answers->clicks, (std::vector<std::pair<int, int>>{{1, 1}, {2, 0}, {3, 0}}));
  // Later answers add to the same list, so just the first alert's three entries are compared.
  EXPECT_EQ(std::vector<std::string>(answers->order.begin(), answers->order.begin() + 3),
            (std::vector<std::string>{"clicked", "willDismiss", "didDismiss"}));
  // With no alert up there is nothing to answer, and the call reports false.
  EXPECT_FALSE(h.answerAlert(0));
}

TEST(AlertViewTest, AnAlertCoversTheScreenAndStaysAboveLaterViews) {
  Harness h;
  auto screen = std::make_shared<ViewController>();
  auto button = Button::create({0, 0, 320, 460});
  int taps = 0;
  button->addAction(ControlEvent::kTouchUpInside, [&] { ++taps; });
  screen->view().addSubview(button);
  h.setRoot(screen);
  auto alert = AlertView::create("", "网络错误", {}, "确定");
  alert->show();
  // An overlay added afterwards still goes below the alert.
  h.window().addSubview(std::make_shared<View>(Rect{0, 0, 320, 480}));
  h.settle();
  EXPECT_EQ(h.window().subviews().back().get(), alert.get());
  // The root view starts 20 points down, so this is y 450 inside it and within the 460 point
  // button. Without the alert the tap would count.
  h.tapAt({10, 470});
  EXPECT_EQ(taps, 0);
  EXPECT_EQ(h.alert(), alert.get());
  EXPECT_TRUE(h.answerAlert(0));  // without a delegate it just goes
  EXPECT_EQ(h.alert(), nullptr);
}

TEST(AlertViewTest, AGoneDelegateIsNotCalled) {
  Harness h;
  h.setRoot(std::make_shared<ViewController>());
  auto answers = std::make_shared<Answers>();
  auto alert = question(7, answers);
  alert->show();
  // This drops the last strong reference, so the alert is left with an expired delegate when it is
  // answered.
  answers.reset();
  EXPECT_TRUE(h.answerAlert(1));
  EXPECT_EQ(h.alert(), nullptr);
}

TEST(AlertViewTest, ActionSheetsIndexDestructiveFirstAndCancelLast) {
  Harness h;
  auto screen = std::make_shared<ViewController>();
  h.setRoot(screen);
  auto answers = std::make_shared<Answers>();
  // There is no destructive title here, so the other button takes index 0 and cancel follows at 1.
  auto sheet = ActionSheet::create("用其他应用打开", answers, "取消", std::nullopt, {"打开"});
  sheet->showFromRect({0, 0, 320, 40}, screen->view(), true);
  h.settle();
  EXPECT_EQ(h.actionSheet(), sheet.get());
  EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"打开", "取消"}));
  EXPECT_EQ(sheet->cancelButtonIndex(), 1);
  EXPECT_TRUE(h.tap(*h.button("打开")));
  EXPECT_EQ(h.actionSheet(), nullptr);
  // The same sheet can be shown again after it has been answered.
  sheet->showInView(screen->view());
  h.tapAt({160, 40});  // above the buttons: cancel
  EXPECT_EQ(answers->clicks, (std::vector<std::pair<int, int>>{{-1, 0}, {-1, 1}}));

  // With all three kinds present, the destructive button is 0, the one other button 1 and cancel
  // 2.
  auto destructive = ActionSheet::create("", answers, "取消", "删除", {"移动"});
  EXPECT_EQ(destructive->destructiveButtonIndex(), 0);
  EXPECT_EQ(destructive->cancelButtonIndex(), 2);
}

}  // namespace
}  // namespace tw::ui
