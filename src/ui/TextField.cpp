/*
 * Edits, measures and draws one line of text held as UTF-16, with a caret and an anchor as the two
 * ends of the selection. Typing, deleting, cutting and pasting build a range and go through
 * replace(), which asks the delegate, changes the text, moves the caret and then sends
 * kEditingChanged. setText() and clear() change the text by their own paths. Focus is shared with
 * the window, which holds a pointer to the field being edited, so editing_ and that pointer are
 * changed together. Drawing and caretRect() both rely on placeText() for the position of the text,
 * which keeps caret, selection and glyphs aligned.
 */
#include "ui/TextField.h"

#include <algorithm>

#include "ui/Clipboard.h"
#include "ui/MainThread.h"
#include "ui/Utf16.h"
#include "ui/Window.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr double kClearButtonSize = 19;
constexpr double kPadding = 4;
constexpr double kCaretWidth = 2;

}  // namespace

TextField::TextField(Rect frame) : Control(frame) {}

TextField::~TextField() = default;

std::string TextField::text() const { return toUtf8(text_); }

void TextField::setText(std::string_view utf8) {
  text_ = toUtf16(utf8);
  // The old indices could lie past the end of the new text or inside a surrogate pair, so both
  // move to its end. No kEditingChanged is sent, so a handler of that event can call setText()
  // without triggering itself.
  setCaret(text_.size(), text_.size());
}

void TextField::setPlaceholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  setNeedsDisplay();
}

void TextField::setFont(Font font) {
  font_ = font;
  setNeedsDisplay();
}

void TextField::setTextColor(Color color) {
  textColor_ = color;
  setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

void TextField::setBorderStyle(BorderStyle style) {
  border_ = style;
  setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure) {
  secure_ = secure;
  setNeedsDisplay();
}

void TextField::setClearButtonMode(ClearButtonMode mode) {
  clearMode_ = mode;
  setNeedsDisplay();
}

bool TextField::becomeFirstResponder() {
  TW_UI_ASSERT_MAIN();
  // A second call asks the delegate nothing and sends no events.
  if (editing_) return true;
  Window* w = window();
  if (!w || !isEnabled() || isHidden()) return false;
  auto d = delegate();
  if (d && !d->shouldBeginEditing(*this)) return false;
  // The other field must give up focus before this one changes any state. If its delegate refuses,
  // it goes on editing and this field stays as it was.
  if (TextField* other = w->focusedTextField(); other && other != this) {
    if (!other->resignFirstResponder()) return false;
  }
  // State is complete before anyone is told: didBeginEditing() and the actions already see this
  // field as editing, focused and with its caret at the end.
  editing_ = true;
  w->setFocusedTextField(this);
  setCaret(text_.size(), text_.size());
  if (d) d->didBeginEditing(*this);
  sendActions(ControlEvent::kEditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  TW_UI_ASSERT_MAIN();
  if (!editing_) return true;
  auto d = delegate();
  if (d && !d->shouldEndEditing(*this)) return false;
  editing_ = false;
  // The window's pointer is cleared only if it still names this field, so another field's focus is
  // not lost.
  if (Window* w = window(); w && w->focusedTextField() == this) w->setFocusedTextField(nullptr);
  // Drops the selection by pulling the anchor to the caret.
  setCaret(caret_, caret_);
  if (d) d->didEndEditing(*this);
  sendActions(ControlEvent::kEditingDidEnd);
  return true;
}

void TextField::willMoveToWindow(Window* newWindow) {
  if (!newWindow && editing_) {
    // Leaving the screen ends editing whatever the delegate says.
    editing_ = false;
    if (Window* w = window(); w && w->focusedTextField() == this) w->setFocusedTextField(nullptr);
    if (auto d = delegate()) d->didEndEditing(*this);
    sendActions(ControlEvent::kEditingDidEnd);
  }
}

// range.location must not be past the end of the text, or std::u16string::replace throws; a length
// reaching past the end is cut short. A refusal by the delegate leaves text, caret and selection
// alone and sends no event.
bool TextField::replace(TextRange range, std::u16string replacement) {
  if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, range, replacement)) return false;
  text_.replace(range.location, range.length, replacement);
  // The caret lands just after the new piece: replacing {1, 3} of "hello" by "u" gives "huo" with
  // the caret at 2.
  size_t caret = std::min(range.location + replacement.size(), text_.size());
  setCaret(caret, caret);
  sendActions(ControlEvent::kEditingChanged);
  return true;
}

// Steps back over a surrogate pair as one character: with "a" followed by a pair (3 units), index
// 3 gives 1 and index 1 gives 0. A lone surrogate counts as one step, and so does a combining
// mark.
size_t TextField::previousBoundary(size_t index) const {
  if (index == 0) return 0;
  if (index >= 2 && isLowSurrogate(text_[index - 1]) && isHighSurrogate(text_[index - 2])) {
    return index - 2;
  }
  return index - 1;
}

// Below the end the result is greater than index, which is what lets the loop in displayedText()
// finish.
size_t TextField::nextBoundary(size_t index) const {
  if (index >= text_.size()) return text_.size();
  if (index + 1 < text_.size() && isHighSurrogate(text_[index]) &&
      isLowSurrogate(text_[index + 1])) {
    return index + 2;
  }
  return index + 1;
}

// Clamps to the text's length but does not look for surrogate pairs, so callers must pass
// character boundaries.
void TextField::setCaret(size_t caret, size_t anchor) {
  caret_ = std::min(caret, text_.size());
  anchor_ = std::min(anchor, text_.size());
  setNeedsDisplay();
}

TextRange TextField::selectedRange() const {
  size_t from = std::min(caret_, anchor_);
  return {from, std::max(caret_, anchor_) - from};
}

bool TextField::insertText(std::string_view utf8) {
  // Empty input stops here; otherwise it would delete the selection.
  if (!editing_ || utf8.empty()) return false;
  return replace(selectedRange(), toUtf16(utf8));
}

bool TextField::deleteBackward() {
  if (!editing_) return false;
  TextRange range = selectedRange();
  if (range.length == 0) {
    if (caret_ == 0) return false;
    // With no selection, the range becomes the character before the caret: after "a" and a
    // surrogate pair, caret 3 gives {1, 2}, removing both halves.
    size_t from = previousBoundary(caret_);
    range = {from, caret_ - from};
  }
  return replace(range, {});
}

bool TextField::deleteForward() {
  if (!editing_) return false;
  TextRange range = selectedRange();
  if (range.length == 0) {
    if (caret_ >= text_.size()) return false;
    range = {caret_, nextBoundary(caret_) - caret_};
  }
  return replace(range, {});
}

bool TextField::moveCaret(CaretMove move) {
  if (!editing_) return false;
  TextRange range = selectedRange();
  size_t to = caret_;
  switch (move) {
    case CaretMove::kLeft:
      // With a selection, left and right go to its edge instead of stepping: for {1, 3}, left
      // gives 1 and right gives 4.
      to = range.length > 0 ? range.location : previousBoundary(caret_);
      break;
    case CaretMove::kRight:
      to = range.length > 0 ? range.location + range.length : nextBoundary(caret_);
      break;
    case CaretMove::kStart:
      to = 0;
      break;
    case CaretMove::kEnd:
      to = text_.size();
      break;
  }
  // A selection is dropped even if the caret stays put, and that counts as a move.
  if (to == caret_ && range.length == 0) return false;
  setCaret(to, to);
  return true;
}

bool TextField::selectAll() {
  if (!editing_ || text_.empty()) return false;
  if (anchor_ == 0 && caret_ == text_.size()) return false;
  setCaret(text_.size(), 0);
  return true;
}

bool TextField::copy() {
  TextRange range = selectedRange();
  if (!editing_ || secure_ || range.length == 0) return false;
  Clipboard::general().setText(
      toUtf8(std::u16string_view(text_).substr(range.location, range.length)));
  return true;
}

bool TextField::cut() {
  // The copy comes first because replace() removes the selection. A secure field stops here with
  // its text intact. If the delegate refuses the deletion, the clipboard already holds the copy
  // and the result is false.
  if (!copy()) return false;
  return replace(selectedRange(), {});
}

bool TextField::paste() {
  if (!editing_) return false;
  std::string pasted = Clipboard::general().text();
  // One line: each line break (CR LF, LF or CR) becomes one blank.
  std::string line;
  // Working on bytes is enough, since CR and LF never occur inside a multi-byte UTF-8 character.
  // "a", CR, LF, LF, "b" gives two blanks: one for the CR LF pair, one for the LF.
  for (size_t i = 0; i < pasted.size(); ++i) {
    if (pasted[i] == '\r' || pasted[i] == '\n') {
      if (pasted[i] == '\r' && i + 1 < pasted.size() && pasted[i + 1] == '\n') ++i;
      line += ' ';
    } else {
      line += pasted[i];
    }
  }
  if (line.empty()) return false;
  return replace(selectedRange(), toUtf16(line));
}

void TextField::pressReturn() {
  if (!editing_) return;
  auto d = delegate();
  if (d && !d->shouldReturn(*this)) return;
  // Without an action for this event, return leaves the field editing. The action runs before
  // focus is given up; if it ends editing itself, the resignFirstResponder() below does nothing,
  // and otherwise the delegate can still refuse.
  if (hasActions(ControlEvent::kEditingDidEndOnExit)) {
    sendActions(ControlEvent::kEditingDidEndOnExit);
    resignFirstResponder();
  }
}

// Works whether or not the field is editing, and asks shouldClear() rather than
// shouldChangeCharacters().
bool TextField::clear() {
  if (text_.empty()) return false;
  if (auto d = delegate(); d && !d->shouldClear(*this)) return false;
  text_.clear();
  setCaret(0, 0);
  sendActions(ControlEvent::kEditingChanged);
  return true;
}

bool TextField::clearButtonVisible() const {
  if (text_.empty()) return false;
  switch (clearMode_) {
    case ClearButtonMode::kNever:
      return false;
    case ClearButtonMode::kWhileEditing:
      return editing_;
    case ClearButtonMode::kUnlessEditing:
      return !editing_;
    case ClearButtonMode::kAlways:
      return true;
  }
  return false;
}

Rect TextField::clearButtonRect() const {
  Rect b = bounds();
  // In bounds of 200 by 31 at the origin, the button is at x = 200 - 19 - 4 = 177 and y = 15.5 -
  // 9.5 = 6.
  return {b.maxX() - kClearButtonSize - kPadding, b.midY() - kClearButtonSize / 2, kClearButtonSize,
          kClearButtonSize};
}

Rect TextField::textRect() const {
  Rect r = bounds();
  double inset = border_ == BorderStyle::kNone ? 0 : 7;
  r = r.insetBy(inset, 0);
  // The text gives up 23 points while the button shows, so this area can change when editing
  // starts or the first character arrives.
  if (clearButtonVisible()) r.width -= kClearButtonSize + kPadding;
  return r;
}

void TextField::touchesEnded(const Touch& touch) {
  // Read before the base class handles the touch, since that may end the tracking.
  bool wasTracking = isTracking();
  Control::touchesEnded(touch);
  if (!wasTracking || !isEnabled()) return;
  Point p = touch.locationIn(*this);
  if (!bounds().contains(p)) return;
  // The negative inset widens the target by 6 points on each side. When the field is not editing,
  // a tap on the button starts editing instead of clearing.
  if (editing_ && clearButtonVisible() && clearButtonRect().insetBy(-6, -6).contains(p)) {
    clear();
    return;
  }
  becomeFirstResponder();
}

std::string TextField::displayedText(size_t units) const {
  units = std::min(units, text_.size());
  if (!secure_) return toUtf8(std::u16string_view(text_).substr(0, units));
  std::string dots;
  // One dot per character, not per unit, so a surrogate pair shows a single dot. Measuring this
  // string rather than text_ puts the caret between the dots.
  for (size_t i = 0; i < units; i = nextBoundary(i)) dots += "\u2022";
  return dots;
}

// Although const, it updates scroll_, and the result depends on the previous scroll as well as on
// the caret.
TextField::TextPlacement TextField::placeText() const {
  Rect area = textRect();
  TextPlacement out;
  out.width = text_.empty() ? 0 : font_.measure(displayedText(text_.size())).width;
  // Leaves space for the caret after the last character.
  double room = area.width - kCaretWidth;
  if (!editing_ || out.width <= room) {
    scroll_ = 0;
    switch (alignment_) {
      case TextAlignment::kLeft:
        out.x = area.x;
        break;
      case TextAlignment::kCenter:
        out.x = area.midX() - out.width / 2;
        break;
      case TextAlignment::kRight:
        out.x = area.maxX() - out.width;
        break;
    }
    return out;
  }
  // Too wide: scroll no more than it takes to bring the caret back into view, so that moving
  // the caret inside what is shown keeps the text still.
  double caretX = caret_ == 0 ? 0 : font_.measure(displayedText(caret_)).width;
  // With room 100 and text 150 wide, a caret at 150 scrolls to 50. Moving it to 60 changes
  // nothing; moving it to 30 scrolls back to 30.
  if (caretX - scroll_ > room) scroll_ = caretX - room;
  if (caretX < scroll_) scroll_ = caretX;
  // After a deletion the old scroll may be too large: at width 120 and room 100 it is cut to 20,
  // leaving no gap on the right. The upper bound is above zero because only text wider than the
  // room gets here.
  scroll_ = std::clamp(scroll_, 0.0, out.width - room);
  out.x = area.x - scroll_;
  out.scrolled = true;
  return out;
}

Rect TextField::caretRect() const {
  Rect area = textRect();
  TextPlacement placed = placeText();
  double caretX = caret_ == 0 ? 0 : font_.measure(displayedText(caret_)).width;
  // The inner max keeps the upper bound from falling below the lower one in a very narrow field,
  // which std::clamp requires.
  double x = std::clamp(placed.x + caretX, area.x, std::max(area.x, area.maxX() - kCaretWidth));
  double h = font_.lineHeight();
  return {x, area.midY() - h / 2, kCaretWidth, h};
}

void TextField::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  Rect b = bounds();
  switch (border_) {
    case BorderStyle::kNone:
      break;
    case BorderStyle::kLine:
      context.strokeRect(b, Color::black(), 1);
      break;
    case BorderStyle::kBezel:
      context.fillRect(b, Color::white());
      context.strokeRect(b, Color::gray(), 1);
      break;
    case BorderStyle::kRoundedRect:
      context.fillRoundedRect(b, 6, Color::white());
      context.strokeRoundedRect(b, 6, Color::rgb255(170, 170, 170), 1);
      break;
  }
  Rect area = textRect();
  TextStyle style;
  style.font = font_;
  style.alignment = alignment_;
  style.lineBreak = LineBreakMode::kClip;
  style.lines = 1;
  style.centerVertically = true;
  if (text_.empty()) {
    if (!placeholder_.empty()) {
      style.color = Color::rgb255(178, 178, 178);
      context.drawText(placeholder_, area, style);
    }
  } else {
    style.color = isEnabled() ? textColor_ : textColor_.withAlpha(textColor_.a * 0.5);
    TextPlacement placed = placeText();
    if (placed.scrolled) {
      GraphicsContext::Saved saved(context);
      context.clip(area);
      // placed.x already includes the scroll, so another alignment would shift the text away from
      // the caret.
      style.alignment = TextAlignment::kLeft;
      context.drawText(displayedText(text_.size()),
                       {placed.x, area.y, placed.width + kCaretWidth, area.height}, style);
    } else {
      context.drawText(displayedText(text_.size()), area, style);
    }
  }
  if (editing_) {
    Rect caret = caretRect();
    TextRange selected = selectedRange();
    if (selected.length > 0 && !text_.empty()) {
      TextPlacement placed = placeText();
      // Both edges come from the width of the text before them: with x at 7 and prefixes 20 and 50
      // wide, the highlight runs from 27 to 57. It is painted over the text, hence the low alpha,
      // and replaces the caret.
      double from = placed.x + font_.measure(displayedText(selected.location)).width;
      double to =
          placed.x + font_.measure(displayedText(selected.location + selected.length)).width;
      from = std::max(from, area.x);
      to = std::min(to, area.maxX());
      GraphicsContext::Saved saved(context);
      context.clip(area);
      context.fillRect({from, caret.y, to - from, caret.height},
                       Color::rgb255(66, 107, 242).withAlpha(0.25));
    } else {
      context.fillRect(caret, Color::rgb255(66, 107, 242));
    }
  }
  if (clearButtonVisible()) {
    Rect c = clearButtonRect();
    context.fillEllipse(c, Color::rgb255(180, 180, 180));
    Rect x = c.insetBy(6, 6);
    context.strokeLine(x.origin(), {x.maxX(), x.maxY()}, Color::white(), 1.5);
    context.strokeLine({x.maxX(), x.y}, {x.x, x.maxY()}, Color::white(), 1.5);
  }
}

std::string TextField::describe() const {
  std::string out =
      Control::describe() + " text=\"" + (secure_ ? displayedText(text_.size()) : text()) + "\"";
  if (!placeholder_.empty()) out += " placeholder=\"" + placeholder_ + "\"";
  if (editing_) out += " editing";
  return out;
}

}  // namespace tw::ui
