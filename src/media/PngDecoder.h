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
  // Decodes the whole of `source` into `out`.
  static ImageError decode(ByteSource& source, const DecodeOptions& options, Bitmap* out);
};

}  // namespace tw::media
