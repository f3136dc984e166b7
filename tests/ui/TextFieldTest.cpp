#include <gtest/gtest.h>

#include "ui/TextField.h"
#include "ui/Utf16.h"
#include "ui/ViewController.h"
#include "ui/render/PixelBuffer.h"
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

// One line of keys from a starting text, as a person edits: the text and the caret it leaves.
TEST(TextFieldTest, TheCaretMovesByWholeCharactersAndEditsWhereItIs) {
  struct Case {
    const char* what;
    const char* start;
    std::vector<Key> keys;
    const char* typed;
    const char* text;
    size_t caret;
  };
  const Key L = Key::kLeft, R = Key::kRight, Home = Key::kHome, End = Key::kEnd, Del = Key::kDelete,
            Back = Key::kBackspace;
  const Case cases[] = {
      {"typing after a step left", "abc", {L}, "X", "abXc", 3},
      {"left steps over a pair whole", "a😀b", {L, L}, "X", "aX😀b", 2},
      {"right steps over a pair whole", "a😀b", {Home, R, R}, "X", "a😀Xb", 4},
      {"home, then typing", "传输", {Home}, "新", "新传输", 1},
      {"end after home", "传输", {Home, End}, "!", "传输!", 3},
      {"delete takes the character after the caret", "abc", {Home, Del}, "", "bc", 0},
      {"delete takes a pair whole", "a😀b", {Home, R, Del}, "", "ab", 1},
      {"delete at the end does nothing", "ab", {Del}, "", "ab", 2},
      {"backspace in the middle", "abc", {L, Back}, "", "ac", 1},
      {"backspace before a pair", "😀b", {L, Back}, "", "b", 0},
      {"left at the start stays", "ab", {Home, L, L}, "", "ab", 0},
      {"right at the end stays", "ab", {R}, "", "ab", 2},
      {"typing over everything selected", "旧名字", {Key::kSelectAll}, "新", "新", 1},
      {"left ends a selection at its start", "abc", {Key::kSelectAll, L}, "X", "Xabc", 1},
      {"right ends a selection at its end",
       "abc",
       {Key::kSelectAll, Home, Key::kSelectAll, R},
       "X",
       "abcX",
       4},
      {"delete removes the selection", "abc", {Key::kSelectAll, Del}, "z", "z", 1},
      {"backspace removes the selection", "a😀", {Key::kSelectAll, Back}, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    FieldScreen s(h);
    s.name->setText(c.start);
    ASSERT_TRUE(h.tap(*s.name));
    EXPECT_EQ(s.name->selectedRange().location, s.name->length()) << "editing starts at the end";
    for (Key k : c.keys) h.press(k);
    h.type(c.typed);
    EXPECT_EQ(s.name->text(), c.text);
    EXPECT_EQ(s.name->selectedRange().location, c.caret);
    EXPECT_EQ(s.name->selectedRange().length, 0u);
  }
}

TEST(TextFieldTest, EditsAtTheCaretAskTheDelegateForTheirRange) {
  Harness h;
  FieldScreen s(h);
  s.limit->limit = 4;
  s.name->setText("ab😀");
  ASSERT_TRUE(h.tap(*s.name));
  h.press(Key::kHome);
  h.press(Key::kRight);
  h.type("c");
  h.press(Key::kDelete);
  h.press(Key::kEnd);
  h.press(Key::kBackspace);
  EXPECT_EQ(s.limit->ranges, (std::vector<std::pair<size_t, size_t>>{{1, 0}, {1, 1}, {1, 2}}))
      << "over the limit, the typed c was refused; the pair went as one range";
  EXPECT_EQ(s.name->text(), "a");
}

TEST(TextFieldTest, SelectAllCopyCutAndPasteGoThroughTheClipboard) {
  Harness h;
  FieldScreen s(h);
  s.name->setText("张三 abc");
  ASSERT_TRUE(h.tap(*s.name));
  EXPECT_FALSE(h.press(Key::kCopy)) << "nothing selected";
  EXPECT_EQ(h.clipboard().text(), "");

  EXPECT_TRUE(h.press(Key::kSelectAll));
  EXPECT_EQ(s.name->selectedRange().location, 0u);
  EXPECT_EQ(s.name->selectedRange().length, 6u);
  EXPECT_TRUE(h.press(Key::kCopy));
  EXPECT_EQ(h.clipboard().text(), "张三 abc");
  EXPECT_EQ(s.name->text(), "张三 abc");

  EXPECT_TRUE(h.press(Key::kCut));
  EXPECT_EQ(s.name->text(), "");
  EXPECT_EQ(h.clipboard().text(), "张三 abc");

  // Pasted twice, then over a selection; line breaks of any kind become blanks.
  EXPECT_TRUE(h.press(Key::kPaste, 2));
  EXPECT_EQ(s.name->text(), "张三 abc张三 abc");
  h.clipboard().setText("a\r\nb\nc\rd");
  h.press(Key::kSelectAll);
  EXPECT_TRUE(h.press(Key::kPaste));
  EXPECT_EQ(s.name->text(), "a b c d");

  // The delegate sees a paste as one change and may refuse it whole.
  s.limit->limit = 8;
  h.clipboard().setText("12345");
  EXPECT_FALSE(h.press(Key::kPaste));
  EXPECT_EQ(s.name->text(), "a b c d");
  h.clipboard().setText("");
  EXPECT_FALSE(h.press(Key::kPaste)) << "nothing to paste";

  // A password never leaves its field, but takes a paste.
  h.tap(*s.password);
  h.type("秘密");
  h.press(Key::kSelectAll);
  EXPECT_FALSE(h.press(Key::kCopy));
  EXPECT_FALSE(h.press(Key::kCut));
  EXPECT_EQ(s.password->text(), "秘密");
  EXPECT_EQ(h.clipboard().text(), "");
  h.clipboard().setText("pw");
  EXPECT_TRUE(h.press(Key::kPaste));
  EXPECT_EQ(s.password->text(), "pw");

  // Without a field editing the shortcuts do nothing.
  s.password->resignFirstResponder();
  EXPECT_FALSE(h.press(Key::kPaste));
  EXPECT_FALSE(h.press(Key::kSelectAll));
}

TEST(TextFieldTest, TabGoesToTheNextFieldOfTheScreenAndRoundAgain) {
  Harness h;
  FieldScreen s(h);
  auto row = std::make_shared<View>(Rect{0, 100, 320, 40});
  auto hidden = TextField::create({0, 0, 100, 31});
  auto code = TextField::create({120, 0, 100, 31});
  row->addSubview(hidden);
  row->addSubview(code);
  auto disabled = TextField::create({20, 150, 280, 31});
  disabled->setEnabled(false);
  auto hiddenRow = std::make_shared<View>(Rect{0, 200, 320, 40});
  hiddenRow->addSubview(TextField::create({0, 0, 100, 31}));
  hiddenRow->setHidden(true);
  hidden->setHidden(true);
  s.screen->view().addSubview(row);
  s.screen->view().addSubview(disabled);
  s.screen->view().addSubview(hiddenRow);

  EXPECT_TRUE(h.press(Key::kTab)) << "from nothing: the first field";
  EXPECT_EQ(h.focusedTextField(), s.name.get());
  h.press(Key::kTab);
  EXPECT_EQ(h.focusedTextField(), s.password.get());
  h.press(Key::kTab);
  EXPECT_EQ(h.focusedTextField(), code.get()) << "hidden and disabled fields are passed over";
  h.press(Key::kTab);
  EXPECT_EQ(h.focusedTextField(), s.name.get());
  EXPECT_EQ(s.limit->log, (std::vector<std::string>{"begin", "end", "begin"}));

  // A field whose delegate keeps the focus keeps it.
  struct Keep : TextFieldDelegate {
    bool shouldEndEditing(TextField&) override { return false; }
  };
  auto keep = std::make_shared<Keep>();
  code->setDelegate(keep);
  h.press(Key::kTab, 2);
  EXPECT_EQ(h.focusedTextField(), code.get());
  h.press(Key::kTab);
  EXPECT_EQ(h.focusedTextField(), code.get());
}

// The caret's pixels inside the drawn field.
int caretPixels(TextField& field, double fromX, double toX) {
  Size size = field.bounds().size();
  test::PixelBuffer buffer(static_cast<int>(size.width), static_cast<int>(size.height), 2);
  field.draw(buffer.gc(), field.bounds());
  int count = 0;
  for (int y = 0; y < static_cast<int>(size.height * 2); ++y) {
    for (int x = static_cast<int>(fromX * 2); x < static_cast<int>(toX * 2); ++x) {
      test::Rgba p = buffer.at(x, y);
      if (p.a == 255 && p.r == 66 && p.g == 107 && p.b == 242) ++count;
    }
  }
  return count;
}

TEST(TextFieldTest, TextWiderThanTheFieldScrollsToKeepTheCaretInView) {
  Harness h;
  auto screen = std::make_shared<ViewController>();
  auto field = TextField::create({115, 280, 160, 45});  // the card editor's name field
  screen->view().addSubview(field);
  h.setRoot(screen);
  ASSERT_TRUE(h.tap(*field));
  h.type("快传名片编辑昵称设备传输");
  ASSERT_GT(field->font().measure(field->text()).width, field->textRect().width)
      << "twelve characters at 17 points are wider than the field";

  Rect area = field->textRect();
  Rect caret = field->caretRect();
  EXPECT_LE(caret.maxX(), area.maxX());
  EXPECT_GT(caret.x, area.maxX() - 10) << "at the end of the text, at the field's right edge";
  EXPECT_GT(caretPixels(*field, area.maxX() - 10, area.maxX()), 0) << "the caret is drawn there";

  // Stepping back inside what is shown moves the caret, not the text.
  h.press(Key::kLeft);
  EXPECT_NEAR(field->caretRect().x, caret.x - field->font().measure("输").width, 0.5);

  // Home brings the start back into view.
  h.press(Key::kHome);
  EXPECT_EQ(field->caretRect().x, area.x);
  EXPECT_GT(caretPixels(*field, 0, 4), 0);
  EXPECT_EQ(caretPixels(*field, 10, area.maxX()), 0);
  h.press(Key::kEnd);
  EXPECT_GT(field->caretRect().x, area.maxX() - 10);

  // Shorter again, the text sits at the start of the field.
  h.press(Key::kSelectAll);
  h.type("短");
  EXPECT_NEAR(field->caretRect().x, area.x + field->font().measure("短").width, 0.5);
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
