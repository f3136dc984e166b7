#include "media/ImageScaler.h"

#include <algorithm>
#include <cstring>

#include "media/AreaScaler.h"

namespace tw::media {
std::optional<Bitmap> ImageScaler::scale(const Bitmap& source, uint32_t width, uint32_t height) {
  if (source.empty()) return std::nullopt;
  auto scaler = AreaScaler::create(source.width(), source.height(), width, height);
  if (!scaler) return std::nullopt;
  for (uint32_t y = 0; y < source.height(); ++y) scaler->pushRow(source.row(y));
  return scaler->take();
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
