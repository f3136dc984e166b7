/*
 * Stores a text with its style, asks for a redraw when they change, and gathers them into a
 * TextStyle at drawing time. Measuring reads the same stored settings, so a new font or line count
 * affects both.
 */
#include "ui/Label.h"

#include <limits>

#include "ui/render/GraphicsContext.h"

namespace tw::ui {

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::string text) {
  // Setting the same text again costs no redraw.
  if (text == text_) return;
  text_ = std::move(text);
  setNeedsDisplay();
}

void Label::setFont(Font font) {
  font_ = font;
  setNeedsDisplay();
}

void Label::setTextColor(Color color) {
  textColor_ = color;
  setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode mode) {
  lineBreak_ = mode;
  setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
  // A negative count is stored as 0, the value for no fixed limit.
  lines_ = lines < 0 ? 0 : lines;
  setNeedsDisplay();
}

void Label::setEnabled(bool enabled) {
  enabled_ = enabled;
  setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  // A width of zero or less counts as unlimited.
  double width =
      lines_ == 1 || size.width <= 0 ? std::numeric_limits<double>::max() / 4 : size.width;
  // One line is measured at its natural width, even if wider than the offered size.
  if (lines_ == 1) return font_.measure(text_);
  return font_.measure(text_, width, lines_, lineBreak_);
}

void Label::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  if (text_.empty()) return;
  TextStyle style;
  style.font = font_;
  style.color = enabled_ ? textColor_ : Color::gray();
  style.alignment = alignment_;
  style.lineBreak = lineBreak_;
  style.lines = lines_;
  style.centerVertically = true;
  context.drawText(text_, bounds(), style);
}

std::string Label::describe() const { return View::describe() + " text=\"" + text_ + "\""; }

}  // namespace tw::ui
