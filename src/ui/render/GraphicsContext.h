// The drawing calls a view's draw() makes. Coordinates are points in the current user space;
// the context maps them to pixels at its scale, so lines and text stay sharp at any scale.
// Wraps a Cairo context it does not own.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "ui/Color.h"
#include "ui/Font.h"
#include "ui/Geometry.h"
#include "ui/Image.h"

typedef struct _cairo cairo_t;

namespace tw::ui {

struct TextStyle {
  Font font;
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::kLeft;
  LineBreakMode lineBreak = LineBreakMode::kTruncateTail;
  int lines = 1;  // 0: as many as fit
  // Centres the text block vertically in its rectangle, as labels do; else it starts at the top.
  bool centerVertically = true;
};

class GraphicsContext {
 public:
  // `scale` is the pixels per point that cr's current matrix already applies.
  GraphicsContext(cairo_t* cr, double scale);
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  double scale() const { return scale_; }
  cairo_t* cairo() const { return cr_; }

  // State: save() and restore() pair up; Saved does it for a scope.
  void save();
  void restore();
  class Saved {
   public:
    explicit Saved(GraphicsContext& gc) : gc_(gc) { gc_.save(); }
    ~Saved() { gc_.restore(); }
    Saved(const Saved&) = delete;
    Saved& operator=(const Saved&) = delete;

   private:
    GraphicsContext& gc_;
  };

  // What `size` in points covers in device pixels under the current transform; nullopt when
  // the transform turns or skews.
  std::optional<Size> deviceSize(Size size) const;

  void translate(double dx, double dy);
  void rotate(double radians);  // about the current origin
  void scaleBy(double sx, double sy);

  // Narrows the clip (never widens it until restore()).
  void clip(Rect rect);
  void clipRounded(Rect rect, double cornerRadius);
  // The current clip in user space; drawing outside it can be skipped.
  Rect clipBounds() const;
  bool intersectsClip(Rect rect) const;

  // Everything drawn until endTransparency() is composited once with this alpha, so
  // overlapping children do not show through each other.
  void beginTransparency(double alpha);
  void endTransparency();

  void fillRect(Rect rect, Color color);
  void fillRoundedRect(Rect rect, double cornerRadius, Color color);
  void fillEllipse(Rect rect, Color color);
  // Strokes lie inside the rectangle's edge.
  void strokeRect(Rect rect, Color color, double lineWidth = 1);
  void strokeRoundedRect(Rect rect, double cornerRadius, Color color, double lineWidth = 1);
  void strokeEllipse(Rect rect, Color color, double lineWidth = 1);
  void strokeLine(Point from, Point to, Color color, double lineWidth = 1);
  void clear(Color color);  // replaces every pixel inside the clip

  // Draws image into rect laid out by mode; a stretchable image fills rect by its caps. A
  // placeholder fills rect as a crossed box with the picture's name.
  void drawImage(const Image& image, Rect rect, ContentMode mode = ContentMode::kScaleToFill,
                 double alpha = 1);
  // Draws UTF-8 text inside rect. Returns the size the text took.
  Size drawText(std::string_view text, Rect rect, const TextStyle& style);

 private:
  void drawPlaceholder(const Image& image, Rect rect);

  cairo_t* cr_;
  double scale_;
  std::vector<double> alphas_;  // one per open beginTransparency()
};

}  // namespace tw::ui
