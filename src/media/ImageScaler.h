// Resizing and cropping of premultiplied bitmaps.
//
// Scaling is area averaging (AreaScaler): down-scaling by any factor, also a non-integer one,
// keeps the average brightness and does not alias; up-scaling is nearest neighbour with
// coverage-weighted seams. Averaging premultiplied values is what keeps transparent pixels from
// darkening their neighbours.
#pragma once

#include <cstdint>
#include <optional>

#include "media/Bitmap.h"

namespace tw::media {

class ImageScaler {
 public:
  // `source` resized to width x height. nullopt for an empty source, a zero side or no memory.
  static std::optional<Bitmap> scale(const Bitmap& source, uint32_t width, uint32_t height);

  // `source` turned upright by an Exif orientation (1 to 8): 2 mirrors, 3 turns half round,
  // 4 flips, 5 transposes, 6 turns a quarter clockwise, 7 transverses, 8 turns a quarter
  // anticlockwise; 5 to 8 swap the sides. 1 and values outside 1-8 give a copy. nullopt for an
  // empty source or no memory.
  static std::optional<Bitmap> orient(const Bitmap& source, int orientation);

  // The width x height window of `source` whose top-left corner is at (x, y) in source pixels.
  // The window may reach past the source on any side (or miss it entirely); what it does not
  // cover is transparent. nullopt for a zero side or no memory.
  static std::optional<Bitmap> crop(const Bitmap& source, int64_t x, int64_t y, uint32_t width,
                                    uint32_t height);
};

}  // namespace tw::media
