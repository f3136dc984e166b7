/*
 * Every public entry ends in `run`, which recognises the format, probes the header, applies the
 * pixel limit, rewinds, hands over to the format's decoder and rescales if the size is not the one
 * asked for. The entries for bytes and files only wrap their input in a ByteSource that lives for
 * the call. Failures travel in `result.error`, and `result.info` is filled once the probe has
 * succeeded.
 */
#include "media/ImageDecoder.h"

#include <utility>

#include "media/GifDecoder.h"
#include "media/ImageProbe.h"
#include "media/ImageScaler.h"
#include "media/JpegDecoder.h"
#include "media/PngDecoder.h"

namespace tw::media {

// An `outWidth` of 0 asks for the picture's own size.
DecodeResult ImageDecoder::run(ByteSource& source, const DecodeOptions& options, uint32_t outWidth,
                               uint32_t outHeight) {
  DecodeResult result;
  uint8_t head[ImageProbe::kMagicBytes] = {};
  const size_t n = source.read(head, sizeof head);
  // Tested apart from the probe, so that a foreign file gives kUnknownFormat and a recognised one
  // with a bad header gives kCorrupt. Only the `n` bytes really read are examined.
  if (ImageProbe::formatOf(std::span<const uint8_t>(head, n)) == ImageFormat::kUnknown) {
    result.error = ImageError::kUnknownFormat;
    return result;
  }
  auto info = ImageProbe::probe(source);
  if (!info) {
    result.error = ImageError::kCorrupt;
    return result;
  }
  result.info = *info;
  // Comes before any decoding, so a tiny file that declares huge sides is turned away without
  // allocating its pixels.
  if (info->pixels() > options.maxPixels) {
    result.error = ImageError::kTooLarge;
    return result;
  }
  if (!source.rewind()) {
    result.error = ImageError::kIo;
    return result;
  }
  switch (info->format) {
    case ImageFormat::kJpeg:
      result.error = JpegDecoder::decode(source, options, outWidth, outHeight, &result.bitmap);
      break;
    case ImageFormat::kPng:
      result.error = PngDecoder::decode(source, options, outWidth, outHeight, &result.bitmap);
      break;
    case ImageFormat::kGif:
      // Takes no output size: a 400 x 300 GIF wanted at 100 x 75 arrives here at 400 x 300 and is
      // shrunk below.
      result.error = GifDecoder::decode(source, *info, options, &result.bitmap);
      break;
    case ImageFormat::kUnknown:
      result.error = ImageError::kUnknownFormat;
      break;
  }
  // A decoder that already produced the wanted size skips this second pass.
  if (result.ok() && outWidth != 0 &&
      (result.bitmap.width() != outWidth || result.bitmap.height() != outHeight)) {
    auto scaled = ImageScaler::scale(result.bitmap, outWidth, outHeight);
    if (scaled)
      result.bitmap = std::move(*scaled);
    else
      result.error = ImageError::kOutOfMemory;
  }
  // Also drops a good full-size picture when scaling it failed, so an error never comes with
  // pixels.
  if (!result.ok()) result.bitmap = Bitmap();
  return result;
}

DecodeResult ImageDecoder::decode(ByteSource& source, const DecodeOptions& options) {
  return run(source, options, 0, 0);
}

DecodeResult ImageDecoder::decodeScaled(ByteSource& source, uint32_t width, uint32_t height,
                                        const DecodeOptions& options) {
  if (width == 0 || height == 0) {
    DecodeResult result;
    result.error = ImageError::kInvalidArgument;
    return result;
  }
  // A copy, so the target fields can be replaced while the caller's other limits still apply.
  DecodeOptions towards = options;
  towards.targetWidth = width;
  towards.targetHeight = height;
  return run(source, towards, width, height);
}

DecodeResult ImageDecoder::decodeScaled(std::span<const uint8_t> bytes, uint32_t width,
                                        uint32_t height, const DecodeOptions& options) {
  ByteSource source = ByteSource::fromMemory(bytes);
  return decodeScaled(source, width, height, options);
}

DecodeResult ImageDecoder::decodeFileScaled(const std::filesystem::path& path, uint32_t width,
                                            uint32_t height, const DecodeOptions& options) {
  auto source = ByteSource::openFile(path);
  if (!source) {
    DecodeResult result;
    result.error = ImageError::kIo;
    return result;
  }
  return decodeScaled(*source, width, height, options);
}

DecodeResult ImageDecoder::decode(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  // The source only borrows `bytes`, which need to last just until this call returns.
  ByteSource source = ByteSource::fromMemory(bytes);
  return decode(source, options);
}

DecodeResult ImageDecoder::decodeFile(const std::filesystem::path& path,
                                      const DecodeOptions& options) {
  auto source = ByteSource::openFile(path);
  if (!source) {
    DecodeResult result;
    result.error = ImageError::kIo;
    return result;
  }
  return decode(*source, options);
}

}  // namespace tw::media
