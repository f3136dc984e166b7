// A small Cairo image surface at a given scale for drawing tests, with pixel reads in the
// straight colour a person would see.
#pragma once

#include <cairo.h>

#include <cstdint>

#include "ui/render/GraphicsContext.h"

namespace tw::ui::test {

struct Rgba {
  int r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

class PixelBuffer {
 public:
  PixelBuffer(int widthPoints, int heightPoints, double scale)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                            static_cast<int>(widthPoints * scale),
                                            static_cast<int>(heightPoints * scale))),
        cr_(cairo_create(surface_)),
        gc_((cairo_scale(cr_, scale, scale), cr_), scale) {}
  ~PixelBuffer() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  GraphicsContext& gc() { return gc_; }
  cairo_surface_t* surface() { return surface_; }

  // The pixel at device coordinates (pixels, not points).
  Rgba at(int x, int y) {
    cairo_surface_flush(surface_);
    const uint8_t* row =
        cairo_image_surface_get_data(surface_) + cairo_image_surface_get_stride(surface_) * y;
    uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    int a = static_cast<int>(p >> 24);
    auto unpremultiply = [a](uint32_t c) {
      return a == 0 ? 0 : static_cast<int>((c * 255 + a / 2) / a);
    };
    return {unpremultiply((p >> 16) & 0xff), unpremultiply((p >> 8) & 0xff),
            unpremultiply(p & 0xff), a};
  }
  // Pixels in the device rectangle whose alpha is above zero.
  int inkedPixels(int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += at(x, y).a > 0;
    }
    return n;
  }
  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  GraphicsContext gc_;
};

}  // namespace tw::ui::test
