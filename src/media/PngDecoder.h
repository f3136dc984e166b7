// PNG through libpng: palette, grey, 16-bit, tRNS and interlaced files all end as premultiplied
// RGBA. libpng reports errors by longjmp, which is caught here.
#pragma once

#include "media/Bitmap.h"
#include "media/ByteSource.h"
#include "media/ImageDecoder.h"
#include "media/ImageInfo.h"

namespace tw::media {

class PngDecoder {
 public:
  // Decodes the whole of `source` into `out`. With a non-zero outWidth x outHeight the rows of
  // a non-interlaced file are area-averaged to that size as they are decoded; an interlaced
  // file is decoded at full size (its rows arrive in seven passes) and left to the caller.
  static ImageError decode(ByteSource& source, const DecodeOptions& options, uint32_t outWidth,
                           uint32_t outHeight, Bitmap* out);
};

}  // namespace tw::media
