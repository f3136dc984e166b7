// One picture or movie of the photo library. Assets are immutable and may be used from any
// thread; their pictures are made when asked for.
#pragma once

#include <optional>
#include <string>

#include "media/ByteSource.h"
#include "ui/Image.h"

namespace tw::plat {

class PhotoAsset {
 public:
  enum class Type { kPhoto, kVideo };
  // The orientation of the pictures handed out (as the photo library numbers them).
  enum Orientation : int { kOrientationUp = 0 };

  virtual ~PhotoAsset() = default;

  virtual Type type() const = 0;
  // The asset's address: stable for as long as the file keeps its place in the library.
  virtual const std::string& url() const = 0;
  // The pictures below are already upright, so the scale is 1 and the orientation "up".
  double scale() const { return 1.0; }
  int orientation() const { return kOrientationUp; }
  // The whole picture; null for a movie or a picture that cannot be decoded (logged).
  virtual ui::ImagePtr fullResolutionImage() const = 0;
  // The same pixels for coding them again (the photo export): nullopt where
  // fullResolutionImage() is null. A source that can decode straight into a bitmap does, and
  // saves the picture's conversion for drawing and back.
  virtual std::optional<media::Bitmap> fullResolutionBitmap() const {
    ui::ImagePtr image = fullResolutionImage();
    if (!image) return std::nullopt;
    media::Bitmap bitmap = image->toBitmap();
    if (bitmap.empty()) return std::nullopt;
    return bitmap;
  }
  // A small square picture of it; null when none can be made.
  virtual ui::ImagePtr thumbnail() const = 0;
  // The picture's file as stored, for coding it again without decoding it whole; nullopt
  // where the source has no file (or it is gone).
  virtual std::optional<media::ByteSource> openOriginal() const { return std::nullopt; }
  // What tells this version of the asset from the same asset edited in place (its file's size
  // and modification time, say); nullopt when the source cannot tell.
  virtual std::optional<std::string> version() const { return std::nullopt; }
};

}  // namespace tw::plat
