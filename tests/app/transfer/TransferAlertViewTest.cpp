/*
 * Checks the prompt that asks whether to accept files from another device: what it shows, and that
 * one answer reaches both the connection and the delegate, whether it comes from a button, from
 * the time-out or from both. The fixture launches the app, and show() puts up a prompt wired to
 * the current recording connection and listener. Tests then tap buttons, call the actions directly
 * or advance the loop past the time-out, and compare the recorded answers.
 */
#include <gtest/gtest.h>

#include "app/shell/BPSystem.h"
#include "app/shell/ViewController.h"
#include "app/transfer/TransferAlertView.h"
#include "app/transfer/TransferHomeFixture.h"
#include "peer/action/ITpResponseConnection.h"
#include "support/Screenshots.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"

namespace tw::testing {
namespace {

// Counts every answer it is given, as a channel without its own guard would take them.
class CountingConnection : public ITpResponseConnection {
 public:
  bool responseToConnectionWithChoise(bool accept) override {
    answers.push_back(accept);
    return true;
  }
  std::vector<bool> answers;
};

class Listener : public TransferAlertViewDelegate {
 public:
  void transferAlertDidSelectButtonIndex(int index, const std::shared_ptr<TpDevice>&) override {
    indices.push_back(index);
  }
  std::vector<int> indices;
};

class PromptTest : public TransferHomeTest {
 protected:
  void SetUp() override {
    TransferHomeTest::SetUp();
    BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
    launch();
  }
  // Every file gets the same name, as the tests look only at how many there are. The parameter
  // `files` hides the fixture's member, hence this->files.
  std::shared_ptr<TransferAlertView> show(std::shared_ptr<TpPeer> sender, size_t files = 3) {
    auto prompt = TransferAlertView::create(std::vector<std::string>(files, "a.jpg"), sender,
                                            connection, this->files);
    prompt->setDelegate(listener);
    prompt->show();
    harness->settle();
    return prompt;
  }
  // Searches the views on screen, so null means the prompt is gone even while a test still holds a
  // pointer to it.
  TransferAlertView* shown() { return harness->find<TransferAlertView>(); }

  std::shared_ptr<CountingConnection> connection = std::make_shared<CountingConnection>();
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(PromptTest, ShowsTheSenderItsAddressAndTheCount) {
  storeAvatar("0a0000000001", 210);
  show(makePeer("0a0000000001", "小王的手机", TpPeer::TpProductIdPhone, "192.168.1.23"));
  ASSERT_NE(shown(), nullptr);
  EXPECT_NE(harness->label("是否接收？"), nullptr);
  EXPECT_NE(harness->label("小王的手机的"), nullptr);
  EXPECT_NE(harness->label("192.168.1.23"), nullptr);
  EXPECT_NE(harness->label("3个"), nullptr);
  EXPECT_NE(harness->label("文件"), nullptr);
  EXPECT_NE(harness->button("接收"), nullptr);
  EXPECT_NE(harness->button("取消"), nullptr);
  // The prompt leaves the top 20 points free and reaches down to 480.
  EXPECT_EQ(harness->windowFrame(*shown()), (ui::Rect{0, 20, 320, 460}));
  auto avatars = harness->findAll<ui::ImageView>(
      [&](ui::ImageView& v) { return v.isDescendantOf(*shown()) && v.frame().width == 63; });
  ASSERT_FALSE(avatars.empty());
  // The same 210 was passed to storeAvatar for this sender's id, so the match ties the picture to
  // the sender.
  expectClippedAvatar(*avatars[0], 210);
  harness->png(support::screenshotPath("transfer-prompt"));
}

TEST_F(PromptTest, ASendersNameCanNeitherBreakItsLineNorTurnItsEndAround) {
  // U+202E makes the text after it run right to left, so "gpj.exe" would read as "exe.jpg". It and
  // the line break are each replaced by one U+FFFD.
  show(makePeer("0a0000000001", "小王\n手机\u202Egpj.exe"));
  EXPECT_NE(harness->label("小王\uFFFD手机\uFFFDgpj.exe的"), nullptr);
}

TEST_F(PromptTest, ASenderWithoutAvatarShowsTheEmptyFrame) {
  show(makePeer("0a0000000001", "甲"));
  auto pictures = harness->findAll<ui::ImageView>(
      [&](ui::ImageView& v) { return v.isDescendantOf(*shown()) && v.frame().width == 63; });
  // Two views of this width lie in the prompt: first the avatar, here without an image, then its
  // frame.
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0]->image(), nullptr);
  EXPECT_EQ(pictures[1]->image()->name(), "trans_alert_icon_bg");
}

TEST_F(PromptTest, TenSecondsWithoutAnAnswerRefuse) {
  show(makePeer("0a0000000001", "甲"));
  // 9.9 and then 0.2 more seconds put the two checks on either side of the ten-second limit.
  harness->advance(9.9);
  EXPECT_TRUE(connection->answers.empty());
  EXPECT_NE(shown(), nullptr);
  harness->advance(0.2);
  EXPECT_EQ(connection->answers, std::vector<bool>{false});
  EXPECT_EQ(listener->indices, std::vector<int>{TransferAlertView::kRefused});
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(PromptTest, AnAcceptJustBeforeTheTimeOutIsTheOnlyAnswer) {
  show(makePeer("0a0000000001", "甲"));
  harness->advance(9.9);
  ASSERT_TRUE(harness->tap(*harness->button("接收")));
  // This goes well past the ten seconds, so a time-out still running after the accept would add a
  // refusal.
  harness->advance(5);
  EXPECT_EQ(connection->answers, std::vector<bool>{true});
  EXPECT_EQ(listener->indices, std::vector<int>{TransferAlertView::kAccepted});
  EXPECT_EQ(shown(), nullptr);
}

TEST_F(PromptTest, EachPromptAnswersExactlyOnce) {
  struct Case {
    const char* what;
    std::function<void(TransferAlertView&)> act;
    std::vector<bool> answer;
  } cases[] = {
      {"double tap",
       [](TransferAlertView& p) {
         // The actions are called directly because a second tap through the screen might no longer
         // reach a prompt that is closing.
         p.okBtnAction();
         p.okBtnAction();
       },
       {true}},
      {"accept then refuse",
       [](TransferAlertView& p) {
         p.okBtnAction();
         p.cancelBtnAction();
       },
       {true}},
      {"refuse then the time-out",
       [](TransferAlertView& p) {
         p.cancelBtnAction();
         p.timeoutCheck();
       },
       {false}},
      // A tap that lands in the same turn of the loop as the time-out, after it.
      {"time-out then a tap",
       [this](TransferAlertView& p) {
         // Scheduled after the prompt was shown, with the same delay, so it runs behind the
         // prompt's own time-out. The loop's `prompt` variable keeps the view alive for the
         // reference captured here.
         ui::mainLoop().after(TransferAlertView::kTimeoutSeconds, [&p] { p.okBtnAction(); });
       },
       {false}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaced before show(), which hands the current connection and listener to the new prompt,
    // so no answer carries over from the previous case.
    connection = std::make_shared<CountingConnection>();
    listener = std::make_shared<Listener>();
    auto prompt = show(makePeer("0a0000000001", "甲"));
    c.act(*prompt);
    // One second beyond the time-out, so a late second answer would be recorded too.
    harness->advance(TransferAlertView::kTimeoutSeconds + 1);
    EXPECT_EQ(connection->answers, c.answer);
    EXPECT_EQ(listener->indices.size(), 1u);
    EXPECT_EQ(shown(), nullptr);
  }
}

TEST_F(PromptTest, WithoutADelegateTheConnectionStillHearsOnce) {
  // Created here rather than through show(), which would set the listener as delegate.
  auto prompt =
      TransferAlertView::create({"a.jpg"}, makePeer("0a0000000001", "甲"), connection, files);
  prompt->show();
  harness->advance(TransferAlertView::kTimeoutSeconds + 1);
  EXPECT_EQ(connection->answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace tw::testing
