/*
 * Resizes, turns and crops bitmaps into new ones, leaving the source untouched. scale() feeds rows
 * to an AreaScaler, while orient() and crop() copy pixel values unchanged: the first looks up the
 * source pixel for each destination pixel, the second copies the overlapping part of each row.
 */
#include "media/ImageScaler.h"

#include <algorithm>
#include <cstring>

#include "media/AreaScaler.h"

namespace tw::media {
std::optional<Bitmap> ImageScaler::scale(const Bitmap& source, uint32_t width, uint32_t height) {
  if (source.empty()) return std::nullopt;
  auto scaler = AreaScaler::create(source.width(), source.height(), width, height);
  if (!scaler) return std::nullopt;
  // The scaler is fed from the top row down, and its result is taken after the last one.
  for (uint32_t y = 0; y < source.height(); ++y) scaler->pushRow(source.row(y));
  return scaler->take();
}

std::optional<Bitmap> ImageScaler::orient(const Bitmap& source, int orientation) {
  if (source.empty()) return std::nullopt;
  if (orientation < 2 || orientation > 8) return source.clone();
  const uint32_t w = source.width(), h = source.height();
  const bool swap = orientation >= 5;
  auto dest = Bitmap::create(swap ? h : w, swap ? w : h);
  if (!dest) return std::nullopt;
  for (uint32_t dy = 0; dy < dest->height(); ++dy) {
    uint8_t* out = dest->row(dy);
    for (uint32_t dx = 0; dx < dest->width(); ++dx, out += Bitmap::kBytesPerPixel) {
      uint32_t sx = dx, sy = dy;
      // (dx, dy) is a place in the result and (sx, sy) the stored pixel that belongs there. For 6
      // with a 3 x 2 source the result is 2 x 3, and its top-left pixel comes from (0, 1), the
      // stored bottom-left corner: a quarter turn clockwise.
      switch (orientation) {
        case 2:
          sx = w - 1 - dx;
          break;
        case 3:
          sx = w - 1 - dx;
          sy = h - 1 - dy;
          break;
        case 4:
          sy = h - 1 - dy;
          break;
        case 5:
          sx = dy;
          sy = dx;
          break;
        case 6:
          sx = dy;
          sy = h - 1 - dx;
          break;
        case 7:
          sx = w - 1 - dy;
          sy = h - 1 - dx;
          break;
        case 8:
          sx = w - 1 - dy;
          sy = dx;
          break;
      }
      std::memcpy(out, source.pixel(sx, sy), Bitmap::kBytesPerPixel);
    }
  }
  return dest;
}

std::optional<Bitmap> ImageScaler::crop(const Bitmap& source, int64_t x, int64_t y, uint32_t width,
                                        uint32_t height) {
  auto dest = Bitmap::create(width, height);
  if (!dest) return std::nullopt;
  // A window wholly off the source stays transparent (and keeps the sums below in range).
  if (x >= int64_t{source.width()} || y >= int64_t{source.height()} || x <= -int64_t{width} ||
      y <= -int64_t{height})
    return dest;
  // The overlap of the window with the source, in source coordinates.
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  // With x = -2, width 5 and a source 10 wide, left is 0 and right is 3, so three pixels per row
  // land at column left - x = 2 of the result.
  const int64_t right = std::min<int64_t>(x + width, source.width());
  const int64_t bottom = std::min<int64_t>(y + height, source.height());
  if (right <= left || bottom <= top) return dest;
  const auto bytes = static_cast<size_t>((right - left) * Bitmap::kBytesPerPixel);
  for (int64_t sy = top; sy < bottom; ++sy) {
    const uint8_t* from = source.pixel(static_cast<uint32_t>(left), static_cast<uint32_t>(sy));
    uint8_t* to = dest->pixel(static_cast<uint32_t>(left - x), static_cast<uint32_t>(sy - y));
    std::memcpy(to, from, bytes);
  }
  return dest;
}

}  // namespace tw::media
