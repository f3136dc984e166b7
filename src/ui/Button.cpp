/*
 * Keeps a button's titles, colours and pictures in maps keyed by control state and draws those
 * that fit the current state. The current...() getters go through lookup(), which falls back to
 * the normal state, while the ...ForState() getters report exact entries only. layoutContent()
 * places picture and title for both draw() and the public rect getters, so what callers measure is
 * what is drawn. Setters only store the value and ask for a redraw; the layout is worked out
 * afresh each time it is needed.
 */
#include "ui/Button.h"

#include <algorithm>

#include "ui/render/GraphicsContext.h"

namespace tw::ui {

Button::Button(Rect frame, Type type) : Control(frame), type_(type) {
  if (type_ == Type::kRoundedRect) {
    // The highlighted title turns white because draw() fills the pressed box with blue.
    titleColors_[kStateNormal] = Color::rgb255(50, 79, 133);
    titleColors_[kStateHighlighted] = Color::white();
  } else {
    titleColors_[kStateNormal] = Color::white();
  }
}

template <typename T>
const T* Button::lookup(const std::map<unsigned, T>& values, unsigned state) {
  // The whole state value must match. A state of several bits falls straight back to normal, not
  // to an entry for one of its bits. The pointer leads into the map, so it must not outlive the
  // entry.
  if (auto it = values.find(state); it != values.end()) return &it->second;
  if (auto it = values.find(kStateNormal); it != values.end()) return &it->second;
  return nullptr;
}

void Button::setTitle(std::string title, unsigned state) {
  // An empty title is still an entry: that state then shows no title instead of the normal one.
  // Pictures differ, as setting a null one erases the entry and brings the fallback back.
  titles_[state] = std::move(title);
  setNeedsDisplay();
}

void Button::setTitleColor(Color color, unsigned state) {
  titleColors_[state] = color;
  setNeedsDisplay();
}

void Button::setImage(ImagePtr image, unsigned state) {
  if (image) {
    images_[state] = std::move(image);
  } else {
    images_.erase(state);
  }
  setNeedsDisplay();
}

void Button::setBackgroundImage(ImagePtr image, unsigned state) {
  if (image) {
    backgrounds_[state] = std::move(image);
  } else {
    backgrounds_.erase(state);
  }
  setNeedsDisplay();
}

std::optional<std::string> Button::titleForState(unsigned state) const {
  auto it = titles_.find(state);
  if (it == titles_.end()) return std::nullopt;
  return it->second;
}

ImagePtr Button::imageForState(unsigned state) const {
  auto it = images_.find(state);
  return it == images_.end() ? nullptr : it->second;
}

ImagePtr Button::backgroundImageForState(unsigned state) const {
  auto it = backgrounds_.find(state);
  return it == backgrounds_.end() ? nullptr : it->second;
}

std::string Button::currentTitle() const {
  const std::string* t = lookup(titles_, state());
  return t ? *t : std::string();
}

Color Button::currentTitleColor() const {
  const Color* c = lookup(titleColors_, state());
  return c ? *c : Color::white();
}

ImagePtr Button::currentImage() const {
  const ImagePtr* i = lookup(images_, state());
  return i ? *i : nullptr;
}

ImagePtr Button::currentBackgroundImage() const {
  const ImagePtr* i = lookup(backgrounds_, state());
  return i ? *i : nullptr;
}

void Button::setTitleFont(Font font) {
  titleFont_ = font;
  setNeedsDisplay();
}

void Button::setContentHorizontalAlignment(TextAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}

void Button::setTitleLineBreakMode(LineBreakMode mode) {
  lineBreak_ = mode;
  setNeedsDisplay();
}

void Button::setContentEdgeInsets(EdgeInsets insets) {
  contentInsets_ = insets;
  setNeedsDisplay();
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
  titleInsets_ = insets;
  setNeedsDisplay();
}

void Button::setImageEdgeInsets(EdgeInsets insets) {
  imageInsets_ = insets;
  setNeedsDisplay();
}

void Button::setShowsTouchWhenHighlighted(bool on) {
  showsTouch_ = on;
  setNeedsDisplay();
}

// The picture and the title side by side, as one block placed by the alignment and centred
// vertically; each then moved by its own insets.
void Button::layoutContent(Rect* imageOut, Rect* titleOut) const {
  Rect box = bounds().inset(contentInsets_);
  ImagePtr image = currentImage();
  std::string title = currentTitle();
  Size imageSize = image ? image->size() : Size{};
  // Width and height are limited separately, so a picture too large for the box is squeezed out of
  // proportion.
  imageSize.width = std::min(imageSize.width, std::max(0.0, box.width));
  imageSize.height = std::min(imageSize.height, std::max(0.0, box.height));
  Size titleSize;
  if (!title.empty()) {
    // The title gets what the picture leaves, less its own side insets: in a box 200 wide with a
    // picture of 20 and a left inset of 10, 170 remain.
    double room =
        std::max(0.0, box.width - imageSize.width - titleInsets_.left - titleInsets_.right);
    titleSize = titleFont_.measure(title, room, 1, lineBreak_);
    titleSize.width = std::min(titleSize.width, room);
  }
  // For a 200x44 box, a 20x20 picture and an 80x18 title, the block is 100 wide. Centred, the
  // picture lands at (50, 12) and the title at (70, 13); right-aligned, the block starts at x =
  // 100.
  double total = imageSize.width + titleSize.width;
  double x = box.x;
  if (alignment_ == TextAlignment::kCenter) x = box.midX() - total / 2;
  if (alignment_ == TextAlignment::kRight) x = box.maxX() - total;
  Rect img{x, box.midY() - imageSize.height / 2, imageSize.width, imageSize.height};
  Rect txt{x + imageSize.width, box.midY() - titleSize.height / 2, titleSize.width,
           titleSize.height};
  // Insets shift by their difference: left 10 and right 0 moves the picture 10 to the right, while
  // equal insets leave it in place. Its size is untouched.
  img =
      img.offsetBy(imageInsets_.left - imageInsets_.right, imageInsets_.top - imageInsets_.bottom);
  txt =
      txt.offsetBy(titleInsets_.left - titleInsets_.right, titleInsets_.top - titleInsets_.bottom);
  if (imageOut) *imageOut = img;
  if (titleOut) *titleOut = txt;
}

Rect Button::imageRect() const {
  Rect r;
  layoutContent(&r, nullptr);
  return r;
}

Rect Button::titleRect() const {
  Rect r;
  layoutContent(nullptr, &r);
  return r;
}

// The offered size plays no part. A 20x20 picture, an 80x18 title and content insets of 10 at the
// sides and 5 above and below give 120x30. The insets of title and picture are not counted, and
// the result follows the current state.
Size Button::sizeThatFits(Size size) const {
  (void)size;
  Size s;
  if (ImagePtr image = currentImage()) s = image->size();
  std::string title = currentTitle();
  if (!title.empty()) {
    Size t = titleFont_.measure(title);
    s.width += t.width;
    s.height = std::max(s.height, t.height);
  }
  if (ImagePtr bg = currentBackgroundImage()) {
    s.width = std::max(s.width, bg->size().width);
    s.height = std::max(s.height, bg->size().height);
  }
  s.width += contentInsets_.left + contentInsets_.right;
  s.height += contentInsets_.top + contentInsets_.bottom;
  return s;
}

void Button::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  Rect b = bounds();
  unsigned s = state();
  bool dim = !isEnabled() && adjustsImageWhenDisabled;
  if (type_ == Type::kRoundedRect) {
    Color fill = isHighlighted() ? Color::rgb255(4, 110, 230) : Color::white();
    context.fillRoundedRect(b, 9, fill);
    context.strokeRoundedRect(b, 9, Color::rgb255(150, 150, 150), 1);
  }
  if (ImagePtr bg = currentBackgroundImage()) {
    // Only a picture borrowed from the normal state is dimmed; one set for this very state is
    // drawn as given.
    bool own = backgrounds_.count(s) != 0;
    context.drawImage(*bg, b, ContentMode::kScaleToFill, dim && !own ? 0.5 : 1);
  }
  Rect imageBox, titleBox;
  layoutContent(&imageBox, &titleBox);
  if (ImagePtr image = currentImage()) {
    bool own = images_.count(s) != 0;
    double alpha = 1;
    if (!own && dim) alpha = 0.5;
    // Being highlighted wins over being disabled: 0.7 replaces 0.5, they are not multiplied.
    if (!own && isHighlighted() && adjustsImageWhenHighlighted) alpha = 0.7;
    context.drawImage(*image, imageBox, ContentMode::kScaleToFill, alpha);
  }
  std::string title = currentTitle();
  if (!title.empty()) {
    TextStyle style;
    style.font = titleFont_;
    style.color = currentTitleColor();
    // The title follows adjustsImageWhenDisabled too. Its alpha is halved, so a colour at 0.8 is
    // drawn at 0.4.
    if (dim && !titleColors_.count(s)) style.color = style.color.withAlpha(style.color.a * 0.5);
    // layoutContent() has already applied the button's alignment to titleBox, so the text simply
    // starts at its left edge.
    style.alignment = TextAlignment::kLeft;
    style.lineBreak = lineBreak_;
    style.lines = 1;
    context.drawText(title, titleBox, style);
  }
  if (showsTouch_ && isHighlighted()) {
    // The radius is capped at 20 and kept within the shorter side: a 60x30 button gets a radius of
    // 15.
    double r = std::min(20.0, std::min(b.width, b.height) / 2);
    context.fillEllipse({b.midX() - r, b.midY() - r, 2 * r, 2 * r}, Color::white(1, 0.5));
  }
}

std::string Button::describe() const {
  std::string out = Control::describe();
  std::string title = currentTitle();
  if (!title.empty()) out += " title=\"" + title + "\"";
  if (ImagePtr i = currentImage(); i && !i->name().empty()) out += " image=" + i->name();
  if (ImagePtr i = currentBackgroundImage(); i && !i->name().empty())
    out += " background=" + i->name();
  return out;
}

}  // namespace tw::ui
