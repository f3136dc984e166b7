// Read-only text: UTF-8, one line by default, centred vertically in the bounds. Labels take no
// touches by default, so a tap on a label over a button reaches the button.
#pragma once

#include <memory>
#include <string>

#include "ui/Font.h"
#include "ui/View.h"

namespace tw::ui {

class Label : public View {
 public:
  explicit Label(Rect frame = {});
  static std::shared_ptr<Label> create(Rect frame = {}, std::string text = {}) {
    auto label = std::make_shared<Label>(frame);
    label->setText(std::move(text));
    return label;
  }
  const char* className() const override { return "Label"; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode mode);
  // 0: as many lines as the bounds hold.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int lines);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);  // a disabled label's text is greyed

  Size sizeThatFits(Size size) const override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::kLeft;
  LineBreakMode lineBreak_ = LineBreakMode::kTruncateTail;
  int lines_ = 1;
  bool enabled_ = true;
};

}  // namespace tw::ui
