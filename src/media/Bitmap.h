// An owned 8-bit RGBA picture with premultiplied alpha and the origin at the top-left. Rows are
// `stride` bytes apart (at least width * 4). Byte counts are 64-bit and checked, because the
// dimensions of decoded pictures come from files sent by peers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tw::media {

class Bitmap {
 public:
  static constexpr uint64_t kBytesPerPixel = 4;

  // An empty picture (0 x 0, no pixels).
  Bitmap() = default;
  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(Bitmap&&) noexcept = default;
  // Pictures can be large; copies are made on purpose with clone().
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // A fully transparent width x height picture. nullopt for a zero side, a byte count that does
  // not fit in memory, or a failed allocation.
  static std::optional<Bitmap> create(uint32_t width, uint32_t height);

  std::optional<Bitmap> clone() const;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint64_t stride() const { return stride_; }
  uint64_t byteSize() const { return stride_ * height_; }
  bool empty() const { return width_ == 0 || height_ == 0; }

  uint8_t* data() { return pixels_.data(); }
  const uint8_t* data() const { return pixels_.data(); }
  uint8_t* row(uint32_t y) { return pixels_.data() + stride_ * y; }
  const uint8_t* row(uint32_t y) const { return pixels_.data() + stride_ * y; }
  // The four bytes R, G, B, A of one pixel; no bounds check.
  uint8_t* pixel(uint32_t x, uint32_t y) { return row(y) + kBytesPerPixel * x; }
  const uint8_t* pixel(uint32_t x, uint32_t y) const { return row(y) + kBytesPerPixel * x; }

  // Fills every pixel with one colour given straight (not premultiplied).
  void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  // Stores one straight colour, premultiplying it.
  void setPixel(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

  // Converts a row of straight RGBA in place to premultiplied form.
  static void premultiplyRow(uint8_t* rgba, uint64_t pixels);
  // c * a / 255, rounded.
  static uint8_t premultiply(uint8_t c, uint8_t a) {
    unsigned v = static_cast<unsigned>(c) * a + 128;
    return static_cast<uint8_t>((v + (v >> 8)) >> 8);
  }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint64_t stride_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace tw::media
