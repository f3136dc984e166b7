/*
 * Turns drawing calls given in points into Cairo paths, fills and image paints on a borrowed
 * context. Shape calls drop any leftover path, build their own and set the colour just before
 * painting, so none relies on the source an earlier call left. Transforms, clips and transparency
 * groups live on Cairo's state stack and must be closed in the reverse order they were opened.
 * Images go through paintPart(), once for a plain picture and up to nine times for one with caps.
 */
#include "ui/render/GraphicsContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ui/render/TextLayout.h"

namespace tw::ui {
namespace {

void setColor(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedPath(cairo_t* cr, Rect r, double radius) {
  // A radius above half the shorter side would make the corner arcs overlap: in a 40 by 20
  // rectangle, 15 becomes 10.
  radius = std::clamp(radius, 0.0, std::min(r.width, r.height) / 2);
  if (radius <= 0) {
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    return;
  }
  // Starts without a current point, so no stray line joins the first arc. Cairo links each arc to
  // the next with the straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void ellipsePath(cairo_t* cr, Rect r) {
  // A zero width or height would give a scale of 0, which puts the Cairo context into an error
  // state.
  if (r.empty()) return;
  cairo_save(cr);
  cairo_translate(cr, r.midX(), r.midY());
  cairo_scale(cr, r.width / 2, r.height / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  // Restored before the caller strokes, so the line width is not stretched with the unit circle.
  // The path survives, as it is not part of the saved state.
  cairo_restore(cr);
}

// Paints the part `src` (points of the image) of image stretched over `dst`. The part is cut
// out as a surface of its own, so that filtering at its edges repeats its own border pixels
// instead of blending in the neighbouring part.
void paintPart(cairo_t* cr, const Image& image, Rect src, Rect dst, double alpha) {
  if (src.empty() || dst.empty()) return;
  double k = image.scale();
  // Both edges are rounded to whole pixels rather than the width, so neighbouring parts meet
  // without a gap or overlap. At scale 2, points 10 to 11 become pixels 20 to 22.
  double x0 = std::round(src.x * k), y0 = std::round(src.y * k);
  double x1 = std::round(src.maxX() * k), y1 = std::round(src.maxY() * k);
  if (x1 <= x0 || y1 <= y0) return;
  bool whole = x0 == 0 && y0 == 0 && x1 == image.pixelWidth() && y1 == image.pixelHeight();
  // Either branch yields a reference of our own, which the destroy at the end releases.
  cairo_surface_t* part =
      whole ? cairo_surface_reference(image.surface())
            : cairo_surface_create_for_rectangle(image.surface(), x0, y0, x1 - x0, y1 - y0);
  cairo_save(cr);
  // The clip is needed because the padded source has no end: without it the paint would spread
  // past dst.
  cairo_rectangle(cr, dst.x, dst.y, dst.width, dst.height);
  cairo_clip(cr);
  cairo_translate(cr, dst.x, dst.y);
  // Maps the part's pixels to dst: 2 pixels over 80 points give a factor of 40.
  cairo_scale(cr, dst.width / (x1 - x0), dst.height / (y1 - y0));
  cairo_set_source_surface(cr, part, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  // Pad, so the edges of a part do not fade into the transparency beyond it.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  if (alpha >= 1) {
    cairo_paint(cr);
  } else {
    cairo_paint_with_alpha(cr, alpha);
  }
  cairo_restore(cr);
  cairo_surface_destroy(part);
}

}  // namespace

GraphicsContext::GraphicsContext(cairo_t* cr, double scale) : cr_(cr), scale_(scale) {}

void GraphicsContext::save() { cairo_save(cr_); }
void GraphicsContext::restore() { cairo_restore(cr_); }
std::optional<Size> GraphicsContext::deviceSize(Size size) const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // With a turn or skew, width and height no longer map to device axes separately. Otherwise 50 by
  // 20 points at a factor of 2 give 100 by 40, and a mirrored axis still gives a positive size.
  if (m.xy != 0 || m.yx != 0) return std::nullopt;
  return Size{std::abs(size.width * m.xx), std::abs(size.height * m.yy)};
}

void GraphicsContext::translate(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void GraphicsContext::rotate(double radians) { cairo_rotate(cr_, radians); }
void GraphicsContext::scaleBy(double sx, double sy) { cairo_scale(cr_, sx, sy); }

void GraphicsContext::clip(Rect rect) {
  // A leftover path would otherwise become part of the clip.
  cairo_new_path(cr_);
  // Cairo accepts a negative width and draws towards the other side, so it is held at 0, which
  // clips everything away.
  cairo_rectangle(cr_, rect.x, rect.y, std::max(rect.width, 0.0), std::max(rect.height, 0.0));
  cairo_clip(cr_);
}

void GraphicsContext::clipRounded(Rect rect, double cornerRadius) {
  cairo_new_path(cr_);
  roundedPath(cr_, rect, cornerRadius);
  cairo_clip(cr_);
}

// Under a rotation this is the box around the clip, so intersectsClip() may say yes for something
// outside it but does not lose visible drawing.
Rect GraphicsContext::clipBounds() const {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool GraphicsContext::intersectsClip(Rect rect) const { return clipBounds().intersects(rect); }

void GraphicsContext::beginTransparency(double alpha) {
  cairo_save(cr_);
  // Drawing now goes to an off-screen group until the matching endTransparency().
  cairo_push_group(cr_);
  // The alpha rides on the saved state so that endTransparency() finds it.
  alphas_.push_back(alpha);
}

void GraphicsContext::endTransparency() {
  // An end without a begin does nothing, which keeps Cairo's group and state stacks balanced.
  if (alphas_.empty()) return;
  double alpha = alphas_.back();
  alphas_.pop_back();
  // The group becomes the source, is painted once with the alpha, and the restore then brings back
  // the earlier source and clip. Nested groups work because alphas_ is a stack too.
  cairo_pop_group_to_source(cr_);
  cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
  cairo_restore(cr_);
}

void GraphicsContext::fillRect(Rect rect, Color color) {
  if (color.isClear() || rect.empty()) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
  setColor(cr_, color);
  cairo_fill(cr_);
}

void GraphicsContext::fillRoundedRect(Rect rect, double cornerRadius, Color color) {
  if (color.isClear() || rect.empty()) return;
  cairo_new_path(cr_);
  roundedPath(cr_, rect, cornerRadius);
  setColor(cr_, color);
  cairo_fill(cr_);
}

void GraphicsContext::fillEllipse(Rect rect, Color color) {
  if (color.isClear() || rect.empty()) return;
  cairo_new_path(cr_);
  ellipsePath(cr_, rect);
  setColor(cr_, color);
  cairo_fill(cr_);
}

void GraphicsContext::strokeRect(Rect rect, Color color, double lineWidth) {
  strokeRoundedRect(rect, 0, color, lineWidth);
}

void GraphicsContext::strokeRoundedRect(Rect rect, double cornerRadius, Color color,
                                        double lineWidth) {
  if (color.isClear() || rect.empty() || lineWidth <= 0) return;
  double half = lineWidth / 2;
  cairo_new_path(cr_);
  // Cairo centres a stroke on its path, so the path moves in by half the width: a 1-point line on
  // a rectangle from 0 to 10 runs along 0.5 to 9.5 and covers 0 to 10. The radius shrinks by the
  // same half, so the outer edge keeps the requested curve.
  roundedPath(cr_, rect.insetBy(half, half), std::max(cornerRadius - half, 0.0));
  setColor(cr_, color);
  cairo_set_line_width(cr_, lineWidth);
  cairo_stroke(cr_);
}

void GraphicsContext::strokeEllipse(Rect rect, Color color, double lineWidth) {
  if (color.isClear() || rect.empty() || lineWidth <= 0) return;
  double half = lineWidth / 2;
  cairo_new_path(cr_);
  ellipsePath(cr_, rect.insetBy(half, half));
  setColor(cr_, color);
  cairo_set_line_width(cr_, lineWidth);
  cairo_stroke(cr_);
}

void GraphicsContext::strokeLine(Point from, Point to, Color color, double lineWidth) {
  if (color.isClear() || lineWidth <= 0) return;
  cairo_new_path(cr_);
  cairo_move_to(cr_, from.x, from.y);
  cairo_line_to(cr_, to.x, to.y);
  setColor(cr_, color);
  cairo_set_line_width(cr_, lineWidth);
  cairo_stroke(cr_);
}

void GraphicsContext::clear(Color color) {
  cairo_save(cr_);
  // SOURCE overwrites alpha as well, so a clear colour really erases. The save and restore around
  // it bring back the usual blending operator.
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  setColor(cr_, color);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::drawImage(const Image& image, Rect rect, ContentMode mode, double alpha) {
  if (rect.empty() || alpha <= 0) return;
  Size size = image.size();
  if (size.empty()) return;
  // A placeholder ignores both the mode and the alpha.
  if (image.isPlaceholder()) {
    drawPlaceholder(image, rect);
    return;
  }
  double left = image.leftCapWidth(), top = image.topCapHeight();
  if (left <= 0 && top <= 0) {
    Rect placed = contentRect(size, rect, mode);
    if (!intersectsClip(placed)) return;
    paintPart(cairo(), image, {0, 0, size.width, size.height}, placed, alpha);
    return;
  }
  // Stretched by the one-point band after each cap: the caps keep their size.
  double onePoint = 1;
  // Finds the four cut positions along one axis. A 21-point image with a cap of 10, stretched to
  // 100, is cut at 0, 10, 11, 21 and placed at 0, 10, 90, 100. At a target of 10 the caps shrink
  // by half to 0, 5, 5, 10 and the middle vanishes.
  auto cuts = [onePoint](double cap, double whole, double target, double src[4], double dst[4]) {
    if (cap <= 0) {
      // Without a cap on this axis the middle piece spans everything, and the outer two are empty
      // and skipped by paintPart().
      src[0] = 0, src[1] = 0, src[2] = whole, src[3] = whole;
      dst[0] = 0, dst[1] = 0, dst[2] = target, dst[3] = target;
      return;
    }
    double band = std::min(onePoint, std::max(whole - cap, 0.0));
    double after = whole - cap - band;
    double shrink = std::min(1.0, target / std::max(cap + after, 1e-9));
    src[0] = 0, src[1] = cap, src[2] = cap + band, src[3] = whole;
    dst[0] = 0, dst[1] = cap * shrink, dst[2] = target - after * shrink, dst[3] = target;
  };
  double sx[4], dx[4], sy[4], dy[4];
  cuts(left, size.width, rect.width, sx, dx);
  cuts(top, size.height, rect.height, sy, dy);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      Rect src{sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]};
      Rect dst{rect.x + dx[col], rect.y + dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]};
      paintPart(cr_, image, src, dst, alpha);
    }
  }
}

void GraphicsContext::drawPlaceholder(const Image& image, Rect rect) {
  // Undoes the clip below when the function returns.
  Saved saved(*this);
  clip(rect);
  fillRect(rect, Color::rgb(1, 0.8, 0.86, 0.9));
  Color mark = Color::rgb(0.85, 0.1, 0.35);
  strokeRect(rect, mark, 1);
  strokeLine(rect.origin(), {rect.maxX(), rect.maxY()}, mark, 1);
  strokeLine({rect.maxX(), rect.y}, {rect.x, rect.maxY()}, mark, 1);
  // Smaller boxes have no room for a readable name. The font is a quarter of the height held
  // within 7 to 10, so a height of 12 gives 7 and 60 gives 10.
  if (rect.width >= 24 && rect.height >= 12 && !image.name().empty()) {
    TextStyle style;
    style.font = Font::system(std::clamp(rect.height / 4, 7.0, 10.0));
    style.color = mark;
    style.alignment = TextAlignment::kCenter;
    style.lineBreak = LineBreakMode::kTruncateMiddle;
    drawText(image.name(), rect.insetBy(2, 0), style);
  }
}

Size GraphicsContext::drawText(std::string_view text, Rect rect, const TextStyle& style) {
  if (text.empty() || rect.width <= 0 || style.color.isClear()) return {};
  TextLayout layout(text, style.font, rect.width, rect.height, style.lines, style.lineBreak,
                    style.alignment);
  Size size = layout.size();
  double y = rect.y;
  // A 14-point block in a 20-point rectangle moves down by 3. A block taller than the rectangle
  // gets a negative offset and sticks out equally above and below.
  if (style.centerVertically) y += (rect.height - size.height) / 2;
  // Text outside the clip is not painted, but its size is still returned for callers that lay out
  // by it.
  if (!intersectsClip({rect.x, y, rect.width, size.height})) return size;
  setColor(cr_, style.color);
  layout.draw(cr_, {rect.x, y});
  return size;
}

}  // namespace tw::ui
