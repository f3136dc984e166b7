// Lays out a text with Pango for measuring and drawing in points: hinting is off, so a layout
// measured at one point per unit takes the same room when it is drawn at any scale.
#pragma once

#include <string>
#include <string_view>

#include "ui/Font.h"
#include "ui/Geometry.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _cairo cairo_t;

namespace tw::ui {

class TextLayout {
 public:
  // Invalid UTF-8 is laid out with U+FFFD in place of each bad sequence. A width of 0 or less
  // means unbounded (one line per paragraph); lines 0 means as many as the height allows
  // (unbounded height: all of them).
  TextLayout(std::string_view text, const Font& font, double width, double height, int lines,
             LineBreakMode lineBreak, TextAlignment alignment);
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // The room the laid-out text takes, in points.
  Size size() const;
  int lineCount() const;
  // Draws with the layout's top-left at origin, in cr's current source colour.
  void draw(cairo_t* cr, Point origin) const;

  // The text as it is laid out (bad sequences replaced).
  static std::string validUtf8(std::string_view text);

 private:
  PangoLayout* layout_;
  double width_;
  int lines_ = 0;
  TextAlignment alignment_ = TextAlignment::kLeft;
};

}  // namespace tw::ui
