/*
 * Checks the editor of the user's own card: the limit on the nickname, the avatar shown and the
 * moments at which a name is stored. The limit is tested as a plain function first and then
 * through typing. In the screen tests a label stands for the home screen's name. The editor takes
 * its starting text from it and writes back on the done button, while the return key stores and
 * announces the name without touching the label. The engines record each stored name and count
 * announcements.
 */
#include <gtest/gtest.h>

#include "app/transfer/TransferScreenFixture.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "platform/testing/PhoneKeyboard.h"
#include "support/Screenshots.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TextField.h"

namespace tw::testing {
namespace {

// The new length is the old one minus the range plus the replacement. A change passes if that is
// at most 12, or if it is no longer than before. In long14, two units for two leaves 14 and
// passes, while in twelve two units for one makes 13 and fails.
TEST(NickNameChange, IsAllowedWithinTwelveUnitsAndWhenItDoesNotLengthenTheText) {
  // Lengths count UTF-16 units: ten ideographs and one letter make 11, and an emoji outside the
  // basic plane counts as two.
  const std::u16string eleven = u"一二三四五六七八九十a";
  const std::u16string twelve = eleven + u"b";
  const std::u16string long14 = twelve + u"cd";
  struct Case {
    std::u16string text;
    ui::TextRange range;
    std::u16string replacement;
    bool allowed;
  } cases[] = {
      {eleven, {11, 0}, u"x", true},            // the 12th unit
      {twelve, {12, 0}, u"x", false},           // a 13th
      {eleven, {11, 0}, u"\U0001F600", false},  // a pair would make 13
      {u"", {0, 0}, u"abcdefghijklm", false},   // a paste over the limit
      {u"", {0, 0}, u"abcdefghijkl", true},
      {twelve, {11, 1}, u"", true},   // deleting
      {long14, {13, 1}, u"", true},   // deleting from a text already too long
      {long14, {0, 2}, u"zz", true},  // replacing without lengthening
      {twelve, {0, 1}, u"zz", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        TwTransferEditPhotoVIewController::nickNameChangeAllowed(c.text, c.range, c.replacement),
        c.allowed)
        << c.range.location << "+" << c.range.length;
  }
}

class CardEditorTest : public TransferScreenTest {
 protected:
  // The base runs first, because the card's engines take files from it.
  void SetUp() override {
    TransferScreenTest::SetUp();
    auto engines = OwnDeviceCard::processEngines();
    engines.myPeerId = [] { return std::optional<std::string>("00:11:22:33:44:55"); };
    engines.files = files;
    engines.refreshMyIcon = [this] { ++refreshes; };
    engines.storeNickName = [this](std::string_view name) {
      stored.emplace_back(name);
      return 0;
    };
    engines.announceCard = [this] { ++announced; };
    card = std::make_shared<OwnDeviceCard>(engines);
    homeLabel = ui::Label::create({75, 20, 160, 40}, "我的手机");
  }

  std::shared_ptr<TwTransferEditPhotoVIewController> open() {
    auto editor = std::make_shared<TwTransferEditPhotoVIewController>(card);
    // Set before the push, so that the editor has the label when it first shows the name.
    editor->setLable(homeLabel);
    push(editor);
    return editor;
  }

  std::shared_ptr<OwnDeviceCard> card;
  std::shared_ptr<ui::Label> homeLabel;
  std::vector<std::string> stored;
  int refreshes = 0;
  int announced = 0;
};

TEST_F(CardEditorTest, ShowsTheNameAndTheAvatarPlaceholderWithoutAnAvatar) {
  // Twelve ideographs and an emoji make 14 units. The field gets the first 12, and the emoji falls
  // away as a whole.
  homeLabel->setText("一二三四五六七八九十十一\U0001F600");
  auto editor = open();
  EXPECT_EQ(editor->nameTextField()->text(), "一二三四五六七八九十十一");
  auto* avatar = dynamic_cast<ui::ImageView*>(
      harness->viewWithTag(TwTransferEditPhotoVIewController::kAvatarTag));
  ASSERT_NE(avatar, nullptr);
  EXPECT_EQ(avatar->image()->name(), "tr_photo_edit_bg");
  EXPECT_NE(harness->label("填写信息让用户更方便找到你"), nullptr);
  EXPECT_NE(harness->label("选择相片"), nullptr);
  EXPECT_NE(harness->label(" 昵称:"), nullptr);
  harness->png(support::screenshotPath("transfer-card-editor"));
}

TEST_F(CardEditorTest, ShowsTheStoredAvatar) {
  auto picture = media::Bitmap::create(100, 100);
  picture->fill(0, 0, 255, 255);
  // Stored before open(), so the editor finds the avatar when it appears.
  ASSERT_TRUE(card->storeAvatar(*picture));
  open();
  auto* avatar = dynamic_cast<ui::ImageView*>(
      harness->viewWithTag(TwTransferEditPhotoVIewController::kAvatarTag));
  EXPECT_EQ(avatar->image()->pixelWidth(), 100u);
  EXPECT_EQ(avatar->image()->name(), "");
}

TEST_F(CardEditorTest, TypingStopsAtTwelveUnitsAndTheReturnKeyStoresTheName) {
  // Lives until the end of the test. With it the content slides up while the field edits. The
  // desktop test does without it, and there the content stays at 44.
  plat::testing::PhoneKeyboard keyboard;
  homeLabel->setText("");
  auto editor = open();
  auto* field = editor->nameTextField();
  ASSERT_TRUE(harness->tap(*field));
  ASSERT_TRUE(field->isEditing());
  harness->advance(0.5);
  EXPECT_EQ(editor->getContentLayerView()->frame().y, -170) << "slides above the keyboard";
  harness->type("abcdefghijkl");
  // The thirteenth letter is refused and the text stays as it was, with nothing cut from its end.
  harness->type("m");
  EXPECT_EQ(field->text(), "abcdefghijkl");
  harness->backspace();
  EXPECT_EQ(field->text(), "abcdefghijk");
  harness->pressReturn();
  EXPECT_FALSE(field->isEditing());
  // The content has to return to its place when editing ends, or the form would stay out of view.
  EXPECT_EQ(editor->getContentLayerView()->frame().y, 44);
  EXPECT_EQ(stored, std::vector<std::string>{"abcdefghijk"});
  EXPECT_EQ(announced, 1) << "peers hear of the new name at once";
  EXPECT_EQ(homeLabel->text(), "") << "the card takes the name on 完成";
}

TEST_F(CardEditorTest, OnTheDesktopEditingMovesNothingAndTwelveCharactersScrollInTheField) {
  homeLabel->setText("");
  auto editor = open();
  auto* field = editor->nameTextField();
  ASSERT_TRUE(harness->tap(*field));
  harness->advance(0.5);
  EXPECT_EQ(editor->getContentLayerView()->frame().y, 44) << "no keyboard to clear";
  // Twelve ideographs are the widest name the limit allows, and wider than the field.
  harness->type("一二三四五六七八九十快传");
  EXPECT_EQ(field->length(), 12u);
  ui::Rect caret = field->caretRect();
  EXPECT_LE(caret.maxX(), field->textRect().maxX()) << "the caret stays in the field";
  // The caret stands within 10 of the right edge, which shows that the text scrolled to its end
  // and that the caret was not merely clipped.
  EXPECT_GT(caret.x, field->textRect().maxX() - 10);
  EXPECT_TRUE(harness->png(support::screenshotPath("card-editor-long-name")));
  // The title bar and its 完成 stay within reach while the field edits.
  ASSERT_TRUE(harness->tap(*harness->button("完成")));
  harness->advance(1);
  EXPECT_EQ(homeLabel->text(), "一二三四五六七八九十快传");
}

TEST_F(CardEditorTest, DoneShowsAndStoresANonEmptyName) {
  auto editor = open();
  editor->nameTextField()->setText("新名字");
  // Measured with the editor on top, so before - 1 means that the done button closed it.
  const size_t before = depth();
  ASSERT_TRUE(harness->tap(*harness->button("完成")));
  harness->advance(1);
  EXPECT_EQ(homeLabel->text(), "新名字");
  EXPECT_EQ(stored, std::vector<std::string>{"新名字"});
  EXPECT_EQ(depth(), before - 1);
}

TEST_F(CardEditorTest, ComingBackFromTheAvatarPickerKeepsWhatWasTyped) {
  auto editor = open();
  editor->nameTextField()->setText("正在输入");
  // A plain screen stands in for the avatar picker. Popping it makes the editor appear a second
  // time, and filling the field from the label again would bring back 我的手机 and lose the typed
  // text.
  push(std::make_shared<TwoLayerViewController>());
  nav->popViewController(false);
  harness->settle();
  EXPECT_EQ(editor->nameTextField()->text(), "正在输入");
  harness->tap(*harness->button("完成"));
  EXPECT_EQ(homeLabel->text(), "正在输入");
}

TEST_F(CardEditorTest, DoneWithAnEmptyNameKeepsTheOldOne) {
  auto editor = open();
  // An empty field does not count as a new name: the editor closes, but the label, the store and
  // the peers see no change.
  editor->nameTextField()->setText("");
  harness->tap(*harness->button("完成"));
  harness->advance(1);
  EXPECT_EQ(homeLabel->text(), "我的手机");
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(announced, 0);
}

}  // namespace
}  // namespace tw::testing
