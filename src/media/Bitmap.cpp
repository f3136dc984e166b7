/*
 * Allocates pictures with tightly packed rows (stride is width * 4), copies them and writes
 * colours into them. Straight colours are premultiplied on the way in by `fill` and `setPixel`,
 * while `premultiplyRow` converts pixels already stored straight.
 */
#include "media/Bitmap.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace tw::media {

std::optional<Bitmap> Bitmap::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const uint64_t stride = uint64_t{width} * kBytesPerPixel;
  // width and height are 32-bit, so stride * height fits in 66 bits only in theory; check.
  if (stride > std::numeric_limits<uint64_t>::max() / height) return std::nullopt;
  const uint64_t bytes = stride * height;
  // Keeps the cast below from truncating where size_t is narrower than 64 bits, and the request
  // within what a vector can hold.
  if (bytes > std::numeric_limits<size_t>::max() || bytes > std::vector<uint8_t>().max_size())
    return std::nullopt;
  Bitmap b;
  try {
    b.pixels_.assign(static_cast<size_t>(bytes), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  b.width_ = width;
  b.height_ = height;
  b.stride_ = stride;
  return b;
}

std::optional<Bitmap> Bitmap::clone() const {
  // `create` refuses zero sides, so an empty picture is answered here; nullopt then means only
  // that the copy could not be allocated.
  if (empty()) return Bitmap();
  auto copy = create(width_, height_);
  if (!copy) return std::nullopt;
  for (uint32_t y = 0; y < height_; ++y)
    std::memcpy(copy->row(y), row(y), static_cast<size_t>(uint64_t{width_} * kBytesPerPixel));
  return copy;
}

void Bitmap::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Half-transparent red (255, 0, 0, 128) is stored as (128, 0, 0, 128).
  const uint8_t px[4] = {premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
  for (uint32_t y = 0; y < height_; ++y) {
    uint8_t* p = row(y);
    for (uint32_t x = 0; x < width_; ++x, p += kBytesPerPixel) std::memcpy(p, px, 4);
  }
}

void Bitmap::setPixel(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uint8_t* p = pixel(x, y);
  p[0] = premultiply(r, a);
  p[1] = premultiply(g, a);
  p[2] = premultiply(b, a);
  p[3] = a;
}

void Bitmap::premultiplyRow(uint8_t* rgba, uint64_t pixels) {
  for (uint64_t i = 0; i < pixels; ++i, rgba += kBytesPerPixel) {
    const uint8_t a = rgba[3];
    // Opaque pixels are already in premultiplied form. Others must pass through here only once,
    // since a second pass would darken them again.
    if (a == 255) continue;
    rgba[0] = premultiply(rgba[0], a);
    rgba[1] = premultiply(rgba[1], a);
    rgba[2] = premultiply(rgba[2], a);
  }
}

}  // namespace tw::media
