// The first frame of a GIF through giflib, drawn at its place on a transparent canvas the size
// of the logical screen, with the frame's transparent colour index honoured.
#pragma once

#include "media/Bitmap.h"
#include "media/ByteSource.h"
#include "media/ImageDecoder.h"
#include "media/ImageInfo.h"

namespace tw::media {

class GifDecoder {
 public:
  // `canvas` is the probed size. Decodes from the start of `source` into `out`.
  static ImageError decode(ByteSource& source, const ImageInfo& canvas,
                           const DecodeOptions& options, Bitmap* out);
};

}  // namespace tw::media
