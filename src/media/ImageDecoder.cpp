#include "media/ImageDecoder.h"

#include "media/GifDecoder.h"
#include "media/ImageProbe.h"
#include "media/JpegDecoder.h"
#include "media/PngDecoder.h"

namespace tw::media {

DecodeResult ImageDecoder::decode(ByteSource& source, const DecodeOptions& options) {
  DecodeResult result;
  uint8_t head[ImageProbe::kMagicBytes] = {};
  const size_t n = source.read(head, sizeof head);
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
      result.error = JpegDecoder::decode(source, options, &result.bitmap);
      break;
    case ImageFormat::kPng:
      result.error = PngDecoder::decode(source, options, &result.bitmap);
      break;
    case ImageFormat::kGif:
      result.error = GifDecoder::decode(source, *info, options, &result.bitmap);
      break;
    case ImageFormat::kUnknown:
      result.error = ImageError::kUnknownFormat;
      break;
  }
  if (!result.ok()) result.bitmap = Bitmap();
  return result;
}

DecodeResult ImageDecoder::decode(std::span<const uint8_t> bytes, const DecodeOptions& options) {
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
