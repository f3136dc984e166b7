#include "ui/render/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "rt/Log.h"
#include "ui/View.h"
#include "ui/render/DisplayScale.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr double kInvisibleAlpha = 0.01;

void drawView(GraphicsContext& gc, View& view) {
  // What the screen shows: the in-between values while an animation runs.
  View::Presentation shown = view.presentation();
  if (view.isHidden() || shown.alpha < kInvisibleAlpha) return;
  cairo_t* cr = gc.cairo();
  Rect bounds = shown.bounds;
  Point center = shown.center;
  const Transform& t = shown.transform;

  GraphicsContext::Saved saved(gc);
  cairo_translate(cr, center.x, center.y);
  if (!t.isIdentity()) {
    if (!t.invertible()) return;  // squashed flat: nothing to see
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
  }
  cairo_translate(cr, -(bounds.x + bounds.width / 2), -(bounds.y + bounds.height / 2));

  bool clips = view.clipsToBounds();
  // A view that clips hides everything of its subtree outside its bounds, so a subtree wholly
  // outside the current clip need not be visited.
  if (clips && !gc.intersectsClip(bounds)) return;

  bool grouped = shown.alpha < 1;
  if (grouped) gc.beginTransparency(shown.alpha);
  if (clips) gc.clipRounded(bounds, view.cornerRadius());
  if (gc.intersectsClip(bounds)) {
    gc.fillRoundedRect(bounds, view.cornerRadius(), shown.backgroundColor);
    // What a view draws itself stays inside its bounds, as a layer's backing store would keep
    // it; only subviews may reach outside (unless the view clips).
    GraphicsContext::Saved content(gc);
    if (!clips) gc.clip(bounds);
    view.draw(gc, bounds);
  }
  for (const auto& child : view.subviews()) drawView(gc, *child);
  if (grouped) gc.endTransparency();
}

}  // namespace

Renderer::Renderer(Size points, double scale)
    : points_(points), scale_(scale > 0 ? scale : displayScale()) {
  int w = std::max(1, static_cast<int>(std::lround(points_.width * scale_)));
  int h = std::max(1, static_cast<int>(std::lround(points_.height * scale_)));
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
}

Renderer::~Renderer() { cairo_surface_destroy(surface_); }

void Renderer::render(View& root) {
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
  root.layoutIfNeeded();
  cairo_t* cr = cairo_create(surface_);
  cairo_scale(cr, scale_, scale_);
  GraphicsContext gc(cr, scale_);
  gc.clear(Color::black());
  // The root sits at the buffer's top-left whatever its frame says.
  Rect frame = root.frame();
  cairo_translate(cr, -frame.x, -frame.y);
  drawView(gc, root);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
  ++frames_;
}

bool Renderer::writePng(const std::filesystem::path& path) const {
  cairo_status_t status = cairo_surface_write_to_png(surface_, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    rt::logf("ui: cannot write %s (%s)", path.c_str(), cairo_status_to_string(status));
    return false;
  }
  return true;
}

int Renderer::pixelWidth() const { return cairo_image_surface_get_width(surface_); }
int Renderer::pixelHeight() const { return cairo_image_surface_get_height(surface_); }
const uint8_t* Renderer::pixels() const { return cairo_image_surface_get_data(surface_); }
int Renderer::stride() const { return cairo_image_surface_get_stride(surface_); }

}  // namespace tw::ui
