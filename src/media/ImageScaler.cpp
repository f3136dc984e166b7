#include "media/ImageScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace tw::media {
namespace {

// The source pixels one destination pixel covers along one axis, with their weights.
struct Taps {
  std::vector<uint32_t> first;   // per destination pixel
  std::vector<uint32_t> offset;  // into weights, per destination pixel, plus one at the end
  std::vector<float> weights;
};

Taps makeTaps(uint32_t sourceLength, uint32_t destLength) {
  Taps taps;
  taps.first.resize(destLength);
  taps.offset.resize(uint64_t{destLength} + 1);
  taps.weights.reserve(destLength + uint64_t{sourceLength} + destLength);
  const double step = static_cast<double>(sourceLength) / destLength;
  for (uint32_t i = 0; i < destLength; ++i) {
    // Exact ends from integers, so neighbouring pixels share their boundary exactly.
    const double lo = static_cast<double>(uint64_t{i} * sourceLength) / destLength;
    const double hi = static_cast<double>((uint64_t{i} + 1) * sourceLength) / destLength;
    auto first = static_cast<uint32_t>(std::floor(lo));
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

void scaleRow(const uint8_t* source, const Taps& taps, uint32_t width, float* out) {
  for (uint32_t x = 0; x < width; ++x) {
    float r = 0, g = 0, b = 0, a = 0;
    const uint8_t* p = source + uint64_t{taps.first[x]} * Bitmap::kBytesPerPixel;
    for (uint32_t k = taps.offset[x]; k < taps.offset[x + 1]; ++k, p += 4) {
      const float w = taps.weights[k];
      r += w * p[0];
      g += w * p[1];
      b += w * p[2];
      a += w * p[3];
    }
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
    out += 4;
  }
}

uint8_t toByte(float v) {
  const float r = std::round(v);
  return static_cast<uint8_t>(r <= 0 ? 0 : r >= 255 ? 255 : r);
}

}  // namespace

std::optional<Bitmap> ImageScaler::scale(const Bitmap& source, uint32_t width, uint32_t height) {
  if (source.empty() || width == 0 || height == 0) return std::nullopt;
  auto dest = Bitmap::create(width, height);
  if (!dest) return std::nullopt;
  try {
    const Taps across = makeTaps(source.width(), width);
    const Taps down = makeTaps(source.height(), height);
    const uint64_t rowFloats = uint64_t{width} * 4;
    std::vector<float> sum(rowFloats);
    // The last two horizontally scaled source rows: enough for up-scaled rows to reuse them.
    std::vector<float> cache[2] = {std::vector<float>(rowFloats), std::vector<float>(rowFloats)};
    int64_t cached[2] = {-1, -1};
    for (uint32_t y = 0; y < height; ++y) {
      std::fill(sum.begin(), sum.end(), 0.0f);
      uint32_t sy = down.first[y];
      for (uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k, ++sy) {
        const int slot = static_cast<int>(sy & 1);
        if (cached[slot] != sy) {
          scaleRow(source.row(sy), across, width, cache[slot].data());
          cached[slot] = sy;
        }
        const float w = down.weights[k];
        const float* row = cache[slot].data();
        for (uint64_t i = 0; i < rowFloats; ++i) sum[i] += w * row[i];
      }
      uint8_t* out = dest->row(y);
      for (uint64_t i = 0; i < rowFloats; i += 4, out += 4) {
        out[3] = toByte(sum[i + 3]);
        // Rounding must not leave a colour above its alpha.
        out[0] = std::min(toByte(sum[i]), out[3]);
        out[1] = std::min(toByte(sum[i + 1]), out[3]);
        out[2] = std::min(toByte(sum[i + 2]), out[3]);
      }
    }
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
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
