/*
 * Keeps the text as UTF-16, converts it at the edges, and draws it with border, caret and clear
 * button. A touch or a caller gives focus through becomeFirstResponder(), which sets editing_ and
 * the window's focused field together; resigning or leaving the window undoes both. Typing and
 * deleting meet in replace(), where the delegate can refuse, while clear() has its own question.
 * State changes before the did-callbacks, and the control's actions go out last, so handlers see
 * the finished state.
 */
#include "ui/TextField.h"

#include "ui/MainThread.h"
#include "ui/Utf16.h"
#include "ui/Window.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr double kClearButtonSize = 19;
constexpr double kPadding = 4;

}  // namespace

TextField::TextField(Rect frame) : Control(frame) {}

TextField::~TextField() = default;

std::string TextField::text() const { return toUtf8(text_); }

// Sends no kEditingChanged, so a handler of that event can set the text without calling itself
// again.
void TextField::setText(std::string_view utf8) {
  text_ = toUtf16(utf8);
  setNeedsDisplay();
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
  if (editing_) return true;
  Window* w = window();
  if (!w || !isEnabled() || isHidden()) return false;
  auto d = delegate();
  if (d && !d->shouldBeginEditing(*this)) return false;
  // Comes after this field's own delegate has agreed, so a refusal there leaves the other field
  // editing. The other may refuse too, and then nothing here has changed yet.
  if (TextField* other = w->focusedTextField(); other && other != this) {
    if (!other->resignFirstResponder()) return false;
  }
  // Set before the callbacks, so a becomeFirstResponder() call made from one of them returns at
  // once.
  editing_ = true;
  w->setFocusedTextField(this);
  setNeedsDisplay();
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
  if (Window* w = window(); w && w->focusedTextField() == this) w->setFocusedTextField(nullptr);
  setNeedsDisplay();
  if (d) d->didEndEditing(*this);
  sendActions(ControlEvent::kEditingDidEnd);
  return true;
}

void TextField::willMoveToWindow(Window* newWindow) {
  if (!newWindow && editing_) {
    // Leaving the screen ends editing whatever the delegate says.
    editing_ = false;
    // View runs this hook before it detaches the view, so window() still finds the window being
    // left.
    if (Window* w = window(); w && w->focusedTextField() == this) w->setFocusedTextField(nullptr);
    if (auto d = delegate()) d->didEndEditing(*this);
    sendActions(ControlEvent::kEditingDidEnd);
  }
}

// range must start within text_, or std::u16string::replace throws; both callers build it from
// text_.size(). The delegate is asked while the old text still stands.
bool TextField::replace(TextRange range, std::u16string replacement) {
  if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, range, replacement)) return false;
  text_.replace(range.location, range.length, replacement);
  setNeedsDisplay();
  sendActions(ControlEvent::kEditingChanged);
  return true;
}

bool TextField::insertText(std::string_view utf8) {
  if (!editing_ || utf8.empty()) return false;
  return replace({text_.size(), 0}, toUtf16(utf8));
}

bool TextField::deleteBackward() {
  if (!editing_ || text_.empty()) return false;
  size_t n = 1;
  // U+1F600 is stored as D83D DE00, so after one plain letter the size is 3 and the range becomes
  // {1, 2}. The size test comes first because size() - 2 would wrap around for a single unit.
  if (text_.size() >= 2 && isLowSurrogate(text_.back()) &&
      isHighSurrogate(text_[text_.size() - 2])) {
    n = 2;
  }
  return replace({text_.size() - n, n}, {});
}

void TextField::pressReturn() {
  if (!editing_) return;
  auto d = delegate();
  if (d && !d->shouldReturn(*this)) return;
  // Return ends editing only when someone listens for this event. If a handler has already moved
  // the focus, resignFirstResponder() finds editing_ false and does nothing more.
  if (hasActions(ControlEvent::kEditingDidEndOnExit)) {
    sendActions(ControlEvent::kEditingDidEndOnExit);
    resignFirstResponder();
  }
}

bool TextField::clear() {
  if (text_.empty()) return false;
  if (auto d = delegate(); d && !d->shouldClear(*this)) return false;
  text_.clear();
  setNeedsDisplay();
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

// For bounds of 200 by 30 at the origin, x is 200 - 19 - 4 = 177 and y is 15 - 9.5 = 5.5.
Rect TextField::clearButtonRect() const {
  Rect b = bounds();
  return {b.maxX() - kClearButtonSize - kPadding, b.midY() - kClearButtonSize / 2, kClearButtonSize,
          kClearButtonSize};
}

Rect TextField::textRect() const {
  Rect r = bounds();
  double inset = border_ == BorderStyle::kNone ? 0 : 7;
  r = r.insetBy(inset, 0);
  // Without a border, a field 200 wide leaves 177 for the text, which ends where the button
  // starts.
  if (clearButtonVisible()) r.width -= kClearButtonSize + kPadding;
  return r;
}

void TextField::touchesEnded(const Touch& touch) {
  // Read before the base call, which may end the tracking.
  bool wasTracking = isTracking();
  Control::touchesEnded(touch);
  if (!wasTracking || !isEnabled()) return;
  Point p = touch.locationIn(*this);
  if (!bounds().contains(p)) return;
  if (editing_ && clearButtonVisible() && clearButtonRect().insetBy(-6, -6).contains(p)) {
    clear();
    return;
  }
  becomeFirstResponder();
}

std::string TextField::displayedText() const {
  if (!secure_) return toUtf8(text_);
  std::string dots;
  for (size_t i = 0; i < text_.size(); ++i) {
    // The second half of a pair adds no dot, so one emoji shows as one bullet, not two.
    if (isLowSurrogate(text_[i]) && i > 0 && isHighSurrogate(text_[i - 1])) continue;
    dots += "\u2022";
  }
  return dots;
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
  Size used;
  if (text_.empty()) {
    if (!placeholder_.empty()) {
      style.color = Color::rgb255(178, 178, 178);
      context.drawText(placeholder_, area, style);
    }
  } else {
    style.color = isEnabled() ? textColor_ : textColor_.withAlpha(textColor_.a * 0.5);
    used = context.drawText(displayedText(), area, style);
  }
  if (editing_) {
    // The caret follows the width just drawn, dots included. In an area from 0 to 100 with text 40
    // wide, it stands at 40 for left, 50 + 20 = 70 for centred and 100 for right alignment.
    double x = area.x + (text_.empty() ? 0 : used.width);
    if (alignment_ == TextAlignment::kCenter)
      x = area.midX() + (text_.empty() ? 0 : used.width / 2);
    if (alignment_ == TextAlignment::kRight) x = area.maxX();
    double h = font_.lineHeight();
    context.fillRect({x, area.midY() - h / 2, 2, h}, Color::rgb255(66, 107, 242));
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
  // A secure field is described by its dots, so the typed text stays out of the output.
  std::string out = Control::describe() + " text=\"" + (secure_ ? displayedText() : text()) + "\"";
  if (!placeholder_.empty()) out += " placeholder=\"" + placeholder_ + "\"";
  if (editing_) out += " editing";
  return out;
}

}  // namespace tw::ui
