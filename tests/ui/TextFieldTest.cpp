/*
 * Types into text fields through the harness and checks the text, the focus and the questions put
 * to the delegate. Lengths and ranges count UTF-16 code units, while text goes in and comes out as
 * UTF-8, so the conversion functions are tested here too. Typing reaches only the focused field,
 * so tests tap a field before typing into it.
 */
#include <gtest/gtest.h>

#include "ui/TextField.h"
#include "ui/Utf16.h"
#include "ui/ViewController.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

// Limits the text to `limit` UTF-16 code units, as the screens' delegates do, and records
// what it was asked.
struct Limit : TextFieldDelegate {
  size_t limit = 20;
  bool returns = false;
  std::vector<std::string> log;
  std::vector<std::pair<size_t, size_t>> ranges;

  bool shouldChangeCharacters(TextField& field, TextRange range,
                              std::u16string_view text) override {
    ranges.emplace_back(range.location, range.length);
    // Computes the length after the edit: what is there, less the replaced range, plus the new
    // text. With "传a" in place, a surrogate pair gives 2 - 0 + 2 = 4, which a limit of 4 allows
    // and a limit of 3 refuses.
    return field.length() - range.length + text.size() <= limit;
  }
  void didBeginEditing(TextField&) override { log.push_back("begin"); }
  void didEndEditing(TextField&) override { log.push_back("end"); }
  bool shouldReturn(TextField&) override {
    log.push_back("return");
    return returns;
  }
};

// Only the name field has a delegate, so the log and ranges never contain events from the password
// field.
struct FieldScreen {
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
  std::shared_ptr<TextField> name = TextField::create({20, 20, 280, 31});
  std::shared_ptr<TextField> password = TextField::create({20, 60, 280, 31});
  std::shared_ptr<Limit> limit = std::make_shared<Limit>();

  explicit FieldScreen(Harness& h) {
    name->setDelegate(limit);
    name->setBorderStyle(TextField::BorderStyle::kRoundedRect);
    password->setSecureTextEntry(true);
    password->setBorderStyle(TextField::BorderStyle::kRoundedRect);
    screen->view().addSubview(name);
    screen->view().addSubview(password);
    h.setRoot(screen);
  }
};

TEST(TextFieldTest, LengthsAreUtf16AndTheDelegateCanVeto) {
  Harness h;
  FieldScreen s(h);
  s.limit->limit = 4;
  ASSERT_TRUE(h.tap(*s.name));
  ASSERT_TRUE(s.name->isEditing());
  h.type("传a");
  EXPECT_EQ(s.name->length(), 2u);
  h.type("😀");  // one character, two code units
  EXPECT_EQ(s.name->text(), "传a😀");
  EXPECT_EQ(s.name->length(), 4u);
  h.type("b");
  EXPECT_EQ(s.name->text(), "传a😀") << "over the limit";
  // Each typed string is asked about once, at the end of the text. The refused "b" appears as
  // well, because the range is recorded before the answer is given.
  EXPECT_EQ(s.limit->ranges, (std::vector<std::pair<size_t, size_t>>{{0, 0}, {2, 0}, {4, 0}}));

  // Deleting takes the whole pair, asked as one range of two units.
  h.backspace();
  EXPECT_EQ(s.name->text(), "传a");
  EXPECT_EQ(s.limit->ranges.back(), (std::pair<size_t, size_t>{2, 2}));

  // With one unit of room left a pair is refused whole, never split.
  s.limit->limit = 3;
  // 2 + 2 is over 3, so the whole pair is turned away; the single unit typed next still fits.
  h.type("😀");
  EXPECT_EQ(s.name->text(), "传a");
  h.type("b");
  EXPECT_EQ(s.name->text(), "传ab");
}

TEST(TextFieldTest, FocusMovesBetweenFieldsAndReturnAsksTheDelegate) {
  Harness h;
  FieldScreen s(h);
  h.type("ignored");  // nothing has the focus
  EXPECT_EQ(s.name->text(), "");
  h.tap(*s.name);
  EXPECT_EQ(h.focusedTextField(), s.name.get());
  h.pressReturn();
  EXPECT_TRUE(s.name->isEditing()) << "the delegate answered no";
  h.tap(*s.password);
  EXPECT_EQ(h.focusedTextField(), s.password.get());
  EXPECT_FALSE(s.name->isEditing());
  EXPECT_EQ(s.limit->log, (std::vector<std::string>{"begin", "return", "end"}));

  h.type("秘密12");
  EXPECT_EQ(s.password->text(), "秘密12");
  // One bullet stands for each of the four characters, and the dump must not reveal the real text.
  EXPECT_NE(h.dump().find("text=\"\u2022\u2022\u2022\u2022\""), std::string::npos);
  EXPECT_EQ(h.dump().find("秘密"), std::string::npos);

  // A field that leaves the screen stops editing.
  s.password->removeFromSuperview();
  EXPECT_EQ(h.focusedTextField(), nullptr);
  EXPECT_FALSE(s.password->isEditing());

  // Moving the focus by code, as "next" does.
  s.name->setReturnKeyType(TextField::ReturnKey::kNext);
  EXPECT_TRUE(s.name->becomeFirstResponder());
  s.name->setEnabled(false);
  EXPECT_TRUE(s.name->resignFirstResponder());
  EXPECT_FALSE(s.name->becomeFirstResponder()) << "a disabled field takes no focus";
}

TEST(TextFieldTest, TheClearButtonShowsWhileEditingAndAsksFirst) {
  Harness h;
  FieldScreen s(h);
  s.name->setClearButtonMode(TextField::ClearButtonMode::kWhileEditing);
  // Setting text by code does not start editing, so the button stays hidden until the tap gives
  // the field focus.
  s.name->setText("张三");
  EXPECT_FALSE(s.name->clearButtonVisible());
  h.tap(*s.name);
  ASSERT_TRUE(s.name->clearButtonVisible());
  // The text area must end before the button begins, or long text would run beneath it.
  EXPECT_LT(s.name->textRect().maxX(), s.name->clearButtonRect().x);
  Rect button = s.name->convertRect(s.name->clearButtonRect(), nullptr);
  h.tapAt(button.center());
  EXPECT_EQ(s.name->text(), "");
  EXPECT_TRUE(s.name->isEditing());
  EXPECT_FALSE(s.name->clearButtonVisible()) << "nothing left to clear";
}

TEST(TextFieldTest, Utf16ConversionsReplaceBrokenInput) {
  EXPECT_EQ(utf16Length("传a😀"), 4u);
  EXPECT_EQ(toUtf8(toUtf16("Korvin快传 😀")), "Korvin快传 😀");
  // The literal is split because a hex escape takes in all the hex digits that follow, and "b" is
  // one of them.
  EXPECT_EQ(toUtf16("a\xff"
                    "b"),
            u"a\uFFFDb");
  // Each rejected byte gets its own U+FFFD, so two bad bytes give two replacements here and in the
  // overlong case.
  EXPECT_EQ(toUtf16("\xe4\xbc"), u"\uFFFD\uFFFD");                         // cut short
  EXPECT_EQ(toUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");                         // overlong
  // Half a surrogate pair has no valid UTF-8 form, so it comes out as the three bytes of U+FFFD.
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");  // a lone half
}

}  // namespace
}  // namespace tw::ui
