/*
 * Does the longer calculations on rectangles and affine transforms: bounding boxes, inverses,
 * steps between two values for animation, and the placing of content in a rectangle. The functions
 * are pure and share no state.
 */
#include "ui/Geometry.h"

#include <algorithm>
#include <numbers>

namespace tw::ui {

Rect Transform::apply(const Rect& r) const {
  // All four corners are needed, since after a rotation any of them can be the outermost.
  Point p[4] = {apply(Point{r.x, r.y}), apply(Point{r.maxX(), r.y}), apply(Point{r.x, r.maxY()}),
                apply(Point{r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Transform Transform::inverted() const {
  double det = determinant();
  if (std::fabs(det) <= 1e-12) return {};
  double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The new translation is the old one sent through the inverted matrix and negated, so the old
  // translation maps back to the origin.
  return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

namespace {

struct Parts {
  double sx, sy, angle, tx, ty;
};

Parts decompose(const Transform& t) {
  double sx = std::hypot(t.a, t.b);
  double angle = std::atan2(t.b, t.a);
  // The y scale carries the sign of a reflection.
  double sy = sx > 0 ? t.determinant() / sx : std::hypot(t.c, t.d);
  return {sx, sy, angle, t.tx, t.ty};
}

}  // namespace

Transform interpolate(const Transform& from, const Transform& to, double t) {
  // The ends are returned as given, so a finished animation lands exactly on its target without
  // rounding from decompose().
  if (t <= 0) return from;
  if (t >= 1) return to;
  Parts f = decompose(from), g = decompose(to);
  // From 170 to -170 degrees the difference is -340; adding a full turn makes it 20, so halfway is
  // 180 and not 0.
  double turn = g.angle - f.angle;
  while (turn > std::numbers::pi) turn -= 2 * std::numbers::pi;
  while (turn < -std::numbers::pi) turn += 2 * std::numbers::pi;
  double angle = f.angle + turn * t;
  // Scale comes before rotation, matching how decompose() takes the matrix apart.
  Transform m = Transform::scale(interpolate(f.sx, g.sx, t), interpolate(f.sy, g.sy, t))
                    .concat(Transform::rotation(angle));
  m.tx = interpolate(f.tx, g.tx, t);
  m.ty = interpolate(f.ty, g.ty, t);
  return m;
}

Rect interpolate(const Rect& from, const Rect& to, double t) {
  return {interpolate(from.x, to.x, t), interpolate(from.y, to.y, t),
          interpolate(from.width, to.width, t), interpolate(from.height, to.height, t)};
}

}  // namespace tw::ui

namespace tw::ui {

Rect contentRect(Size content, const Rect& bounds, ContentMode mode) {
  double w = content.width, h = content.height;
  // Content without an area fills the bounds, which also keeps the divisions below away from zero.
  if (mode == ContentMode::kScaleToFill || w <= 0 || h <= 0) return bounds;
  if (mode == ContentMode::kScaleAspectFit || mode == ContentMode::kScaleAspectFill) {
    double kx = bounds.width / w, ky = bounds.height / h;
    // Content of 200x100 in bounds of 100x100 gives factors 0.5 and 1: fit makes it 100x50, fill
    // keeps 200x100 and overhangs by 50 on the left and right.
    double k = mode == ContentMode::kScaleAspectFit ? std::min(kx, ky) : std::max(kx, ky);
    w *= k;
    h *= k;
    return {bounds.midX() - w / 2, bounds.midY() - h / 2, w, h};
  }
  // The unscaled modes start centred; an edge mode moves one axis, a corner mode both, and kCenter
  // falls to the default.
  double x = bounds.midX() - w / 2, y = bounds.midY() - h / 2;
  switch (mode) {
    case ContentMode::kTop:
      y = bounds.y;
      break;
    case ContentMode::kBottom:
      y = bounds.maxY() - h;
      break;
    case ContentMode::kLeft:
      x = bounds.x;
      break;
    case ContentMode::kRight:
      x = bounds.maxX() - w;
      break;
    case ContentMode::kTopLeft:
      x = bounds.x, y = bounds.y;
      break;
    case ContentMode::kTopRight:
      x = bounds.maxX() - w, y = bounds.y;
      break;
    case ContentMode::kBottomLeft:
      x = bounds.x, y = bounds.maxY() - h;
      break;
    case ContentMode::kBottomRight:
      x = bounds.maxX() - w, y = bounds.maxY() - h;
      break;
    default:
      break;
  }
  return {x, y, w, h};
}

}  // namespace tw::ui
