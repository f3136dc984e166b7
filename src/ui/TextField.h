// One line of editable text. Lengths and ranges are in UTF-16 code units, as the screens'
// limits are; the caret, typing and deleting work on whole characters, so a surrogate pair is
// never split. Text arrives from the window (SDL text input, so input methods work) or the
// harness at the caret; the keys move the caret, select all, and copy, cut and paste through
// the system clipboard. Text wider than the field scrolls so that the caret stays in view.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ui/Control.h"
#include "ui/Font.h"

namespace tw::ui {

class TextField;

struct TextRange {
  size_t location = 0;  // UTF-16 code units
  size_t length = 0;
};

// Not owned by the field.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool shouldBeginEditing(TextField&) { return true; }
  virtual void didBeginEditing(TextField&) {}
  virtual bool shouldEndEditing(TextField&) { return true; }
  virtual void didEndEditing(TextField&) {}
  // Asked before each typed or deleted piece: replacing `range` of the current text by
  // `replacement`. False leaves the text as it was.
  virtual bool shouldChangeCharacters(TextField&, TextRange range,
                                      std::u16string_view replacement) {
    (void)range;
    (void)replacement;
    return true;
  }
  virtual bool shouldClear(TextField&) { return true; }
  virtual bool shouldReturn(TextField&) { return true; }
};

class TextField : public Control {
 public:
  enum class BorderStyle { kNone, kLine, kBezel, kRoundedRect };
  enum class ReturnKey { kDefault, kGo, kNext, kSearch, kSend, kDone };
  enum class ClearButtonMode { kNever, kWhileEditing, kUnlessEditing, kAlways };
  enum class Keyboard { kDefault, kAscii, kNumbers, kUrl, kNumberPad, kPhonePad, kEmail };

  explicit TextField(Rect frame = {});
  ~TextField() override;
  static std::shared_ptr<TextField> create(Rect frame = {}) {
    return std::make_shared<TextField>(frame);
  }
  const char* className() const override { return "TextField"; }

  // The text as UTF-8; setText() replaces it without asking the delegate.
  std::string text() const;
  void setText(std::string_view utf8);
  const std::u16string& text16() const { return text_; }
  size_t length() const { return text_.size(); }  // UTF-16 code units
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);

  const Font& font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  BorderStyle borderStyle() const { return border_; }
  void setBorderStyle(BorderStyle style);
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool secure);
  ReturnKey returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKey key) { returnKey_ = key; }  // may change while editing
  ClearButtonMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(ClearButtonMode mode);
  Keyboard keyboardType() const { return keyboard_; }
  void setKeyboardType(Keyboard keyboard) { keyboard_ = keyboard; }

  void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }

  // Focus: at most one field on a window edits at a time. Becoming fails for a disabled field,
  // one not on a window, or when a delegate refuses.
  bool becomeFirstResponder();
  bool resignFirstResponder();
  bool isFirstResponder() const { return editing_; }
  bool isEditing() const { return editing_; }

  // ----- input, while editing; false when nothing changed. Typing, deleting and pasting
  // replace the selection when there is one, else work at the caret; each change is asked of
  // the delegate first.
  bool insertText(std::string_view utf8);
  bool deleteBackward();
  bool deleteForward();
  void pressReturn();

  // The caret is the selection of length 0. Editing starts with the caret at the end.
  TextRange selectedRange() const;
  enum class CaretMove { kLeft, kRight, kStart, kEnd };
  // Left and right step over one character, or go to the start or end of a selection.
  bool moveCaret(CaretMove move);
  bool selectAll();
  // The selection to the clipboard; never from a secure field.
  bool copy();
  bool cut();
  // The clipboard's text, on one line (line breaks become blanks).
  bool paste();
  // Where the caret is drawn, in the field's coordinates; always within textRect() while the
  // text scrolls to keep it in view.
  Rect caretRect() const;
  bool clear();  // the clear button
  // Whether the clear button shows now, and where.
  bool clearButtonVisible() const;
  Rect clearButtonRect() const;
  // The area the text is drawn in.
  Rect textRect() const;

  void touchesEnded(const Touch& touch) override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 protected:
  void willMoveToWindow(Window* newWindow) override;

 private:
  bool replace(TextRange range, std::u16string replacement);
  std::string displayedText(size_t units) const;  // the first `units` as shown
  size_t previousBoundary(size_t index) const;
  size_t nextBoundary(size_t index) const;
  void setCaret(size_t caret, size_t anchor);
  // Where the text starts (x, field coordinates) and its width, with the scroll that keeps the
  // caret in view brought up to date.
  struct TextPlacement {
    double x = 0;
    double width = 0;
    bool scrolled = false;  // wider than the field: drawn from x, clipped to the field
  };
  TextPlacement placeText() const;

  std::u16string text_;
  std::string placeholder_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::kLeft;
  BorderStyle border_ = BorderStyle::kNone;
  bool secure_ = false;
  ReturnKey returnKey_ = ReturnKey::kDefault;
  ClearButtonMode clearMode_ = ClearButtonMode::kNever;
  Keyboard keyboard_ = Keyboard::kDefault;
  bool editing_ = false;
  size_t caret_ = 0;           // UTF-16 index, never inside a surrogate pair
  size_t anchor_ = 0;          // the other end of the selection; equal to caret_ when none
  mutable double scroll_ = 0;  // points of the text scrolled out on the left
  std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace tw::ui
