// A push button: per-state title, title colour, picture and background picture, with the
// normal state's value standing in for a state that has none of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/Control.h"
#include "ui/Font.h"
#include "ui/Image.h"

namespace tw::ui {

class Button : public Control {
 public:
  // Custom buttons draw only what they were given; rounded-rect buttons draw a white rounded
  // box with a grey border and blue titles, as the system's standard button.
  enum class Type { kCustom, kRoundedRect };

  explicit Button(Rect frame = {}, Type type = Type::kCustom);
  static std::shared_ptr<Button> create(Rect frame = {}, Type type = Type::kCustom) {
    return std::make_shared<Button>(frame, type);
  }
  const char* className() const override { return "Button"; }
  Type buttonType() const { return type_; }

  void setTitle(std::string title, unsigned state = kStateNormal);
  void setTitleColor(Color color, unsigned state = kStateNormal);
  void setImage(ImagePtr image, unsigned state = kStateNormal);
  void setBackgroundImage(ImagePtr image, unsigned state = kStateNormal);
  // What was set for exactly that state (nothing falls back).
  std::optional<std::string> titleForState(unsigned state) const;
  ImagePtr imageForState(unsigned state) const;
  ImagePtr backgroundImageForState(unsigned state) const;
  // What the button shows in its current state.
  std::string currentTitle() const;
  Color currentTitleColor() const;
  ImagePtr currentImage() const;
  ImagePtr currentBackgroundImage() const;

  const Font& titleFont() const { return titleFont_; }
  void setTitleFont(Font font);
  TextAlignment contentHorizontalAlignment() const { return alignment_; }
  void setContentHorizontalAlignment(TextAlignment a);
  LineBreakMode titleLineBreakMode() const { return lineBreak_; }
  void setTitleLineBreakMode(LineBreakMode mode);
  EdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(EdgeInsets insets);
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(EdgeInsets insets);
  EdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(EdgeInsets insets);
  // A soft glow at the centre while the finger is down.
  bool showsTouchWhenHighlighted() const { return showsTouch_; }
  void setShowsTouchWhenHighlighted(bool on);
  // Pictures are dimmed while highlighted or disabled when no picture of those states is set.
  bool adjustsImageWhenHighlighted = true;
  bool adjustsImageWhenDisabled = true;

  // Where the picture and the title go in the bounds, as drawn.
  Rect imageRect() const;
  Rect titleRect() const;

  Size sizeThatFits(Size size) const override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  template <typename T>
  static const T* lookup(const std::map<unsigned, T>& values, unsigned state);
  void layoutContent(Rect* image, Rect* title) const;

  Type type_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  std::map<unsigned, ImagePtr> images_;
  std::map<unsigned, ImagePtr> backgrounds_;
  Font titleFont_ = Font::boldSystem(15);
  TextAlignment alignment_ = TextAlignment::kCenter;
  LineBreakMode lineBreak_ = LineBreakMode::kTruncateMiddle;
  EdgeInsets contentInsets_;
  EdgeInsets titleInsets_;
  EdgeInsets imageInsets_;
  bool showsTouch_ = false;
};

}  // namespace tw::ui
