// Points, sizes, rectangles, insets and affine transforms in points (not pixels), with the origin
// at the top-left and y growing downwards.
#pragma once

#include <cmath>

namespace tw::ui {

struct Point {
  double x = 0;
  double y = 0;

  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
  friend bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
  friend bool operator!=(Point a, Point b) { return !(a == b); }
  double length() const { return std::hypot(x, y); }
};

struct Size {
  double width = 0;
  double height = 0;

  friend bool operator==(Size a, Size b) { return a.width == b.width && a.height == b.height; }
  friend bool operator!=(Size a, Size b) { return !(a == b); }
  bool empty() const { return width <= 0 || height <= 0; }
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;

  friend bool operator==(const EdgeInsets& a, const EdgeInsets& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
  }
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  Rect() = default;
  Rect(double x0, double y0, double w, double h) : x(x0), y(y0), width(w), height(h) {}
  Rect(Point origin, Size size)
      : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  double midX() const { return x + width / 2; }
  double midY() const { return y + height / 2; }
  Point center() const { return {midX(), midY()}; }
  bool empty() const { return width <= 0 || height <= 0; }

  // Half-open: a point on the right or bottom edge is outside, so that touching rectangles
  // never both claim a point.
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < maxX() && p.y < maxY(); }
  bool intersects(const Rect& r) const {
    return !empty() && !r.empty() && r.x < maxX() && x < r.maxX() && r.y < maxY() && y < r.maxY();
  }
  // The common part; an empty rectangle at the origin when there is none.
  Rect intersection(const Rect& r) const {
    double x0 = std::fmax(x, r.x), y0 = std::fmax(y, r.y);
    double x1 = std::fmin(maxX(), r.maxX()), y1 = std::fmin(maxY(), r.maxY());
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
  }
  Rect united(const Rect& r) const {
    if (empty()) return r;
    if (r.empty()) return *this;
    double x0 = std::fmin(x, r.x), y0 = std::fmin(y, r.y);
    return {x0, y0, std::fmax(maxX(), r.maxX()) - x0, std::fmax(maxY(), r.maxY()) - y0};
  }
  Rect offsetBy(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
  Rect insetBy(double dx, double dy) const {
    return {x + dx, y + dy, width - 2 * dx, height - 2 * dy};
  }
  Rect inset(const EdgeInsets& e) const {
    return {x + e.left, y + e.top, width - e.left - e.right, height - e.top - e.bottom};
  }

  friend bool operator==(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
  }
  friend bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }
};

// An affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty. A view's transform applies
// about its centre.
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static Transform identity() { return {}; }
  static Transform rotation(double radians) {
    double s = std::sin(radians), k = std::cos(radians);
    return {k, s, -s, k, 0, 0};
  }
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }

  // This transform followed by `then`.
  Transform concat(const Transform& then) const {
    return {a * then.a + b * then.c,
            a * then.b + b * then.d,
            c * then.a + d * then.c,
            c * then.b + d * then.d,
            tx * then.a + ty * then.c + then.tx,
            tx * then.b + ty * then.d + then.ty};
  }
  Transform rotated(double radians) const { return rotation(radians).concat(*this); }
  Transform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
  Transform translated(double dx, double dy) const { return translation(dx, dy).concat(*this); }

  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // The bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
  double determinant() const { return a * d - b * c; }
  bool invertible() const { return std::fabs(determinant()) > 1e-12; }
  // The inverse; the identity for a transform that cannot be inverted.
  Transform inverted() const;
  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
  double rotationAngle() const { return std::atan2(b, a); }

  friend bool operator==(const Transform& l, const Transform& r) {
    return l.a == r.a && l.b == r.b && l.c == r.c && l.d == r.d && l.tx == r.tx && l.ty == r.ty;
  }
  friend bool operator!=(const Transform& l, const Transform& r) { return !(l == r); }
};

// The transform between `from` and `to` at progress t in [0, 1], through their scale, rotation
// and translation (the shortest way round), so that a half-done turn keeps its size.
Transform interpolate(const Transform& from, const Transform& to, double t);
inline double interpolate(double from, double to, double t) { return from + (to - from) * t; }
Rect interpolate(const Rect& from, const Rect& to, double t);

// Where a picture goes inside the rectangle it is drawn in.
enum class ContentMode {
  kScaleToFill,
  kScaleAspectFit,
  kScaleAspectFill,
  kCenter,
  kTop,
  kBottom,
  kLeft,
  kRight,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
};

// The rectangle content of that size takes inside `bounds` under `mode`.
Rect contentRect(Size content, const Rect& bounds, ContentMode mode);

}  // namespace tw::ui
