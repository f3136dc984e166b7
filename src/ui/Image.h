// An immutable picture with a size in points: a resource picture drawn for the program, or a
// picture decoded from a file or from bytes. Shared; safe to hold from any number of views.
// Pictures can be made on any thread (a worker may decode a thumbnail); they are drawn on the
// main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "media/Bitmap.h"
#include "media/ImageDecoder.h"
#include "ui/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace tw::ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image {
  struct PassKey {};

 public:
  // The resource picture of that name, from <ui.images>/<name>.svg, rendered at the display
  // scale. Trailing ".png", ".jpg" and "@2x" are ignored, so names can be given as the
  // screens' picture files are called. A missing or unreadable picture gives a placeholder of
  // the same name (a visible crossed box, isPlaceholder()), logged once per name; never null.
  // Pictures are cached by name: small ones for good, large ones while anything holds them.
  static ImagePtr named(std::string_view name);
  // A picture decoded by the media layer (JPEG, PNG, GIF's first frame) at one pixel per
  // point, upright by its Exif orientation. Undecodable data, or more pixels than maxPixels,
  // gives nullptr and a log line.
  static ImagePtr fromFile(const std::filesystem::path& path,
                           uint64_t maxPixels = media::kDefaultMaxPixels);
  static ImagePtr fromBytes(std::span<const uint8_t> bytes,
                            uint64_t maxPixels = media::kDefaultMaxPixels);
  // Takes a premultiplied RGBA bitmap; `scale` pixels per point. nullptr for an empty bitmap.
  static ImagePtr fromBitmap(media::Bitmap bitmap, double scale = 1);

  // The resource picture folder: the setting ui.images, else the source tree's.
  static std::filesystem::path resourceFolder();
  // Forgets the cached resource pictures and the names already logged (after the display
  // scale or the folder changed).
  static void clearCache();

  Image(PassKey, cairo_surface_t* surface, double scale, std::string name, bool placeholder);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Size size() const;  // points
  double scale() const { return scale_; }
  uint32_t pixelWidth() const;
  uint32_t pixelHeight() const;
  // The resource name given to named() (without ".png"); empty for decoded pictures.
  const std::string& name() const { return name_; }
  bool isPlaceholder() const { return placeholder_; }

  // The same pixels, stretched by their middle: the left/top caps (points) keep their size and
  // the one-point band after each cap is stretched to fill. Zero caps stretch the whole picture.
  ImagePtr stretchable(double leftCapWidth, double topCapHeight) const;
  double leftCapWidth() const { return leftCap_; }
  double topCapHeight() const { return topCap_; }

  // The same picture at width x height pixels, drawn with a good filter, at the same size in
  // points: a large picture shown much smaller is drawn from such a copy, so its costly filter
  // runs once rather than at every frame. nullptr for a zero side or no memory.
  ImagePtr scaledCopy(uint32_t width, uint32_t height) const;

  // A copy of the pixels for the media layer (encoding, scaling); empty on allocation failure.
  media::Bitmap toBitmap() const;
  // The ARGB32 Cairo surface the pixels live in; owned by the image.
  cairo_surface_t* surface() const { return surface_; }

 private:
  static ImagePtr decoded(media::DecodeResult result, const std::string& what);

  cairo_surface_t* surface_;
  double scale_;
  std::string name_;
  bool placeholder_;
  double leftCap_ = 0;
  double topCap_ = 0;
};

}  // namespace tw::ui
