// Colours as straight (not premultiplied) red, green, blue and alpha in [0, 1].
#pragma once

namespace tw::ui {

// A plain colour value with ready-made shades, exact comparison and blending for animations. A
// default one is fully transparent black, the same as clear(), and components are stored as given,
// without clamping to the range.
struct Color {
  double r = 0, g = 0, b = 0, a = 0;

  static Color rgb(double r, double g, double b, double a = 1) { return {r, g, b, a}; }
  // Components 0..255, alpha 0..1, as the screens write them.
  static Color rgb255(int r, int g, int b, double a = 1) {
    return {r / 255.0, g / 255.0, b / 255.0, a};
  }
  static Color white(double level, double a = 1) { return {level, level, level, a}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color gray() { return {0.5, 0.5, 0.5, 1}; }
  static Color lightGray() { return {2 / 3.0, 2 / 3.0, 2 / 3.0, 1}; }
  static Color darkGray() { return {1 / 3.0, 1 / 3.0, 1 / 3.0, 1}; }
  static Color red() { return {1, 0, 0, 1}; }
  static Color blue() { return {0, 0, 1, 1}; }

  Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  bool isClear() const { return a <= 0; }

  friend bool operator==(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
  }
  friend bool operator!=(const Color& x, const Color& y) { return !(x == y); }
};

// Blends each component on its own, alpha included, and t is not clamped. Since clear() is black
// underneath, halfway from clear() to white() is a half-transparent grey, {0.5, 0.5, 0.5, 0.5}.
inline Color interpolate(const Color& from, const Color& to, double t) {
  return {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t,
          from.a + (to.a - from.a) * t};
}

}  // namespace tw::ui
