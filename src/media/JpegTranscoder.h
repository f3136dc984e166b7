// Codes a JPEG again, turned upright, without holding the picture: rows pass from libjpeg's
// decoder to its encoder, and the output goes out in pieces as it is made. A picture that
// its orientation turns or flips is decoded once for each band of output rows that fits the
// working memory (cropped to the source columns the band needs), so memory stays bounded
// whatever the picture's size. It serves pictures too large to decode whole.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "media/ByteSource.h"
#include "media/ImageInfo.h"

namespace tw::media {

struct TranscodeOptions {
  int quality = 100;  // as JpegEncodeOptions
  // What the decoder and the band of turned rows may hold; a source needing more (a
  // progressive file's coefficients, a band of a single row) is refused with kTooLarge.
  uint64_t maxWorkingMemory = uint64_t{64} << 20;
};

class JpegTranscoder {
 public:
  // Takes each piece of the output in order; false stops with kIo.
  using Sink = std::function<bool(std::span<const uint8_t>)>;

  // Reads the JPEG in `source` from its first byte and writes it upright by its Exif
  // orientation. kUnknownFormat for anything but a JPEG in colour or grey (CMYK is not coded
  // again this way), kCorrupt for damaged data, kTooLarge as above.
  static ImageError transcode(ByteSource& source, const Sink& sink,
                              const TranscodeOptions& options = {});
};

}  // namespace tw::media
