#include "media/AreaScaler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

namespace tw::media {
namespace {

uint8_t toByte(float v) {
  const float r = std::round(v);
  return static_cast<uint8_t>(r <= 0 ? 0 : r >= 255 ? 255 : r);
}

}  // namespace

AreaScaler::Taps AreaScaler::makeTaps(uint32_t sourceLength, uint32_t destLength) {
  Taps taps;
  taps.first.resize(destLength);
  taps.offset.resize(uint64_t{destLength} + 1);
  taps.weights.reserve(uint64_t{sourceLength} + 2 * uint64_t{destLength});
  const double step = static_cast<double>(sourceLength) / destLength;
  for (uint32_t i = 0; i < destLength; ++i) {
    // Ends from exact integer products, so that neighbours share their boundary exactly.
    const double lo = static_cast<double>(uint64_t{i} * sourceLength) / destLength;
    const double hi = static_cast<double>((uint64_t{i} + 1) * sourceLength) / destLength;
    const auto first = static_cast<uint32_t>(std::floor(lo));
    auto end = static_cast<uint32_t>(std::min<double>(std::ceil(hi), sourceLength));
    if (end <= first) end = first + 1;
    taps.first[i] = first;
    taps.offset[i] = static_cast<uint32_t>(taps.weights.size());
    for (uint32_t j = first; j < end; ++j) {
      const double cover = std::min<double>(hi, j + 1.0) - std::max<double>(lo, j);
      taps.weights.push_back(static_cast<float>(std::max(0.0, cover) / step));
    }
  }
  taps.offset[destLength] = static_cast<uint32_t>(taps.weights.size());
  return taps;
}

std::optional<AreaScaler> AreaScaler::create(uint32_t sourceWidth, uint32_t sourceHeight,
                                             uint32_t width, uint32_t height) {
  if (sourceWidth == 0 || sourceHeight == 0) return std::nullopt;
  auto dest = Bitmap::create(width, height);
  if (!dest) return std::nullopt;
  AreaScaler s;
  s.sourceWidth_ = sourceWidth;
  s.sourceHeight_ = sourceHeight;
  s.dest_ = std::move(*dest);
  // Rows are written out as soon as they are complete, so at most two are open at a time; the
  // spare slots allow for a rounding-thin tap at a boundary.
  s.ring_ = 4;
  try {
    s.across_ = makeTaps(sourceWidth, width);
    s.down_ = makeTaps(sourceHeight, height);
    s.scaledRow_.assign(uint64_t{width} * 4, 0.0f);
    s.sums_.assign(uint64_t{width} * 4 * s.ring_, 0.0f);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
  return s;
}

void AreaScaler::pushRow(const uint8_t* rgba) {
  if (complete()) return;
  const uint32_t sy = nextSourceRow_++;
  const uint32_t width = dest_.width();
  float* out = scaledRow_.data();
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    float r = 0, g = 0, b = 0, a = 0;
    const uint8_t* p = rgba + uint64_t{across_.first[x]} * Bitmap::kBytesPerPixel;
    for (uint32_t k = across_.offset[x]; k < across_.offset[x + 1]; ++k, p += 4) {
      const float w = across_.weights[k];
      r += w * p[0];
      g += w * p[1];
      b += w * p[2];
      a += w * p[3];
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
  }
  // Add the row into every destination row it covers; a row is written out as soon as its last
  // source row is in, so that only the row straddling the next boundary stays open.
  const uint64_t rowFloats = uint64_t{width} * 4;
  for (uint32_t y = nextDestRow_; y < dest_.height() && down_.first[y] <= sy; ++y) {
    const uint32_t k = down_.offset[y] + (sy - down_.first[y]);
    if (k >= down_.offset[y + 1]) continue;
    const float w = down_.weights[k];
    float* sum = sums_.data() + (y % ring_) * rowFloats;
    for (uint64_t i = 0; i < rowFloats; ++i) sum[i] += w * scaledRow_[i];
    if (k + 1 == down_.offset[y + 1] && y == nextDestRow_) finishRow(nextDestRow_++);
  }
  while (nextDestRow_ < dest_.height() &&
         down_.first[nextDestRow_] +
                 (down_.offset[nextDestRow_ + 1] - down_.offset[nextDestRow_]) <=
             sy + 1)
    finishRow(nextDestRow_++);
}

void AreaScaler::finishRow(uint32_t y) {
  const uint64_t rowFloats = uint64_t{dest_.width()} * 4;
  float* sum = sums_.data() + (y % ring_) * rowFloats;
  uint8_t* out = dest_.row(y);
  for (uint64_t i = 0; i < rowFloats; i += 4, out += 4) {
    out[3] = toByte(sum[i + 3]);
    // Rounding must not leave a colour above its alpha.
    out[0] = std::min(toByte(sum[i]), out[3]);
    out[1] = std::min(toByte(sum[i + 1]), out[3]);
    out[2] = std::min(toByte(sum[i + 2]), out[3]);
  }
  std::fill(sum, sum + rowFloats, 0.0f);
}

}  // namespace tw::media
