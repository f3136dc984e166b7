// JPEG through libjpeg-turbo, with DCT scaling towards the caller's target size. Library errors
// return through longjmp, so a bad file never ends the process.
#pragma once

#include "media/Bitmap.h"
#include "media/ByteSource.h"
#include "media/ImageDecoder.h"
#include "media/ImageInfo.h"

struct jpeg_decompress_struct;

namespace tw::media {

class JpegDecoder {
 public:
  // Progressive files with more scans than this are refused: each scan re-walks the whole
  // coefficient buffer, so a file of many tiny scans costs time without bound.
  static constexpr int kMaxScans = 500;

  // What the library holds of a file whose header has been read, beside its rows: every
  // coefficient when the file has several scans (progressive or multi-scan), else 0.
  static uint64_t coefficientBytes(const jpeg_decompress_struct* cinfo);

  // The scale numerator (over 8, from 1 to 8) that gives the smallest output of at least
  // targetWidth x targetHeight for a width x height picture; 8 when no smaller one does.
  static int scaleNumeratorFor(uint32_t width, uint32_t height, uint32_t targetWidth,
                               uint32_t targetHeight);

  // Decodes the whole of `source` into `out`. With a non-zero outWidth x outHeight the rows are
  // area-averaged to that size as they are decoded, so the full-size picture is never held.
  static ImageError decode(ByteSource& source, const DecodeOptions& options, uint32_t outWidth,
                           uint32_t outHeight, Bitmap* out);
};

}  // namespace tw::media
