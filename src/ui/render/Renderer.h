// Draws a view tree into a pixel buffer at the display scale and writes it as PNG.
//
// For each view, back to front: hidden views and views with alpha below 0.01 are skipped; the
// view's frame origin (and its transform, about its centre) moves the origin; an alpha below 1
// composites the view and its subviews as one group; clipping views clip to their bounds
// (rounded by their corner radius); the background colour fills the bounds; then the view's
// draw(GraphicsContext&, Rect dirty) paints its own content in its bounds' coordinates; then its
// subviews, shifted by the bounds' origin (a scroll view's content offset). Views wholly outside
// the clip are not visited.
#pragma once

#include <cstdint>
#include <filesystem>

#include "ui/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace tw::ui {

class View;

class Renderer {
 public:
  // A buffer of `points` at `scale` pixels per point (0: the display scale).
  explicit Renderer(Size points = {320, 480}, double scale = 0);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Clears the buffer to black and draws root with its frame origin at the buffer's top-left.
  void render(View& root);
  // Writes the buffer as PNG; false (logged) when it cannot be written.
  bool writePng(const std::filesystem::path& path) const;

  double scale() const { return scale_; }
  Size size() const { return points_; }
  int pixelWidth() const;
  int pixelHeight() const;
  // The ARGB32 pixels (native-endian 0xAARRGGBB, premultiplied), stride() bytes a row.
  const uint8_t* pixels() const;
  int stride() const;
  // Renders done so far: lets tests check that nothing was drawn when nothing changed.
  uint64_t frameCount() const { return frames_; }

 private:
  Size points_;
  double scale_;
  cairo_surface_t* surface_;
  uint64_t frames_ = 0;
};

}  // namespace tw::ui
