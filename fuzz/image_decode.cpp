// Pictures come from peers: probe and decode must survive any bytes, within a small budget.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "media/ImageDecoder.h"
#include "media/ImageProbe.h"
#include "media/ImageScaler.h"
#include "media/JpegTranscoder.h"

namespace {

// Premultiplied pixels never have a colour above their alpha.
void checkPremultiplied(const tw::media::Bitmap& b) {
  for (uint32_t y = 0; y < b.height(); ++y) {
    const uint8_t* p = b.row(y);
    for (uint32_t x = 0; x < b.width(); ++x, p += 4)
      if (p[0] > p[3] || p[1] > p[3] || p[2] > p[3]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::media;
  const std::span<const uint8_t> bytes(data, size);
  const auto info = ImageProbe::probe(bytes);

  DecodeOptions options;
  options.maxPixels = 1u << 20;
  auto full = ImageDecoder::decode(bytes, options);
  if (full.ok()) {
    if (!info || full.bitmap.width() != info->width || full.bitmap.height() != info->height)
      std::abort();
    checkPremultiplied(full.bitmap);
    if (auto small = ImageScaler::scale(full.bitmap, 7, 5)) checkPremultiplied(*small);
    if (auto upright = ImageScaler::orient(full.bitmap, full.info.orientation)) {
      const bool swapped = full.info.orientation >= 5;
      if (upright->width() != (swapped ? info->height : info->width)) std::abort();
    }
  }

  // The DCT-scaled path of JPEG.
  options.targetWidth = 16;
  options.targetHeight = 16;
  auto scaled = ImageDecoder::decode(bytes, options);
  if (scaled.ok() && full.ok() &&
      (scaled.bitmap.width() > full.bitmap.width() ||
       scaled.bitmap.height() > full.bitmap.height()))
    std::abort();

  // Shrinking while decoding, row by row.
  auto shrunk = ImageDecoder::decodeScaled(bytes, 5, 3, options);
  if (shrunk.ok()) {
    if (shrunk.bitmap.width() != 5 || shrunk.bitmap.height() != 3) std::abort();
    checkPremultiplied(shrunk.bitmap);
  }

  // Within a small working memory: a multi-scan JPEG's coefficients and an interlaced PNG's
  // sample are refused beyond it, never taken.
  options.maxWorkingMemory = 64u << 10;
  auto bounded = ImageDecoder::decodeScaled(bytes, 5, 3, options);
  if (bounded.ok() && (bounded.bitmap.width() != 5 || bounded.bitmap.height() != 3)) std::abort();

  // Coded again upright, a few rows of output at a time: the output is a JPEG of the upright
  // size. Only within the budget above, so that a run stays short.
  if (!info || info->pixels() > options.maxPixels) return 0;
  ByteSource source = ByteSource::fromMemory(bytes);
  std::vector<uint8_t> out;
  TranscodeOptions transcode;
  transcode.maxWorkingMemory = 64u << 10;
  const ImageError error = JpegTranscoder::transcode(
      source,
      [&](std::span<const uint8_t> piece) {
        out.insert(out.end(), piece.begin(), piece.end());
        return out.size() < (8u << 20);
      },
      transcode);
  if (error == ImageError::kNone) {
    const auto written = ImageProbe::probe(out);
    if (!written || written->format != ImageFormat::kJpeg) std::abort();
    const bool swapped = info->orientation >= 5 && info->orientation <= 8;
    if (written->width != (swapped ? info->height : info->width) ||
        written->height != (swapped ? info->width : info->height))
      std::abort();
  }
  return 0;
}
