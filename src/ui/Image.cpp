/*
 * Turns resource SVGs and decoded bitmaps into Cairo ARGB32 surfaces, each owned by an immutable
 * Image. Named pictures are reduced to a bare resource name, looked up in a cache shared by all
 * threads, and otherwise rendered at the display scale or replaced by a drawn placeholder. Files
 * and byte spans go through the media decoder, are turned upright if needed and then meet
 * caller-supplied bitmaps in one conversion step that also shrinks oversized ones. Failure on the
 * decoding path gives nullptr and a log line. One mutex guards both the cache and the set of names
 * already logged.
 */
#include "ui/Image.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "media/ImageScaler.h"
#include "rt/Log.h"
#include "rt/Settings.h"
#include "ui/render/DisplayScale.h"

#ifndef TW_RESOURCE_IMAGES
// A relative path, so without a build definition or a ui.images setting it resolves against the
// working directory.
#define TW_RESOURCE_IMAGES "resources/images"
#endif

namespace tw::ui {
namespace {

// Cairo's image surfaces cannot be wider or taller than this.
constexpr uint32_t kMaxSurfaceSide = 32767;
// A resource picture is a small drawing; one claiming more than this is refused.
constexpr double kMaxResourcePoints = 1024;
// An SVG file larger than this is not one of ours.
constexpr std::streamsize kMaxSvgBytes = 4 << 20;
constexpr double kPlaceholderPoints = 32;
// Pictures up to this many bytes of pixels (an icon) stay cached; larger ones (backgrounds,
// the tour's pages: up to 2.3 MB each at scale 2) only while something shows them, else
// every screen ever opened would keep its pictures for the program's life.
constexpr size_t kKeptPictureBytes = 64 << 10;

// Resource pictures are asked for mostly on the main thread, but a worker making a cell's
// picture ahead of time may ask too.
std::mutex& namedMutex() {
  // A function-local static is built on first use, so a picture may be asked for even while other
  // globals are still being constructed.
  static std::mutex mutex;
  return mutex;
}

// The small pictures held, the large ones only seen.
struct CachedPicture {
  // Null for a large picture. Lookups test only `seen`, which is set for both sizes; `kept` merely
  // stops a small picture from expiring.
  ImagePtr kept;
  std::weak_ptr<const Image> seen;
};

// Call with namedMutex() held, and keep holding it while using the returned reference.
std::map<std::string, CachedPicture>& namedCache() {
  static std::map<std::string, CachedPicture> cache;
  return cache;
}

// Names whose placeholder has been reported; guarded by namedMutex() like the cache.
std::set<std::string>& loggedNames() {
  static std::set<std::string> names;
  return names;
}

// The screens name pictures by their file names ("tr_middle_split.png", "product_guide_1.jpg",
// "bt_normal_back@2x.png"); the resource is the bare name. Extensions are dropped as often as
// they repeat, so a name written with the extension twice still finds its picture.
std::string resourceName(std::string_view name) {
  std::string n(name);
  // Matches without regard to case, so the suffix passed in must be lower case. A name no longer
  // than the suffix is left alone: ".png" stays ".png" and does not become empty.
  auto dropSuffix = [&n](std::string_view suffix) {
    if (n.size() <= suffix.size()) return false;
    std::string_view tail = std::string_view(n).substr(n.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(tail[i])) != suffix[i]) return false;
    }
    n.erase(n.size() - suffix.size());
    return true;
  };
  while (dropSuffix(".png") || dropSuffix(".jpg") || dropSuffix(".jpeg")) {
  }
  dropSuffix("@2x");
  return n;
}

// A name reaches the file system only as one plain file name in the resource folder.
bool isPlainName(const std::string& name) {
  // Tested after the suffixes are dropped, since dropping can create a special name: "..png"
  // becomes ".". A NUL is refused because a C path would end there and lose the rest of the name.
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
         name.find('\0') == std::string::npos;
}

// Returns a surface the caller must destroy, or nullptr if Cairo cannot make it.
cairo_surface_t* newSurface(double widthPoints, double heightPoints, double scale) {
  // Rounds up so a fractional edge still has a pixel, but takes off a hair first to absorb
  // floating-point noise: 100 * 1.1 comes out just above 110 and would otherwise give 111 pixels.
  int w = std::max(1, static_cast<int>(std::ceil(widthPoints * scale - 1e-6)));
  int h = std::max(1, static_cast<int>(std::ceil(heightPoints * scale - 1e-6)));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  // Cairo reports failure through an error surface, not a null pointer, so the status has to be
  // asked for.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// A box that cannot be mistaken for a drawn picture: pink, outlined, crossed.
cairo_surface_t* placeholderSurface(double scale) {
  cairo_surface_t* s = newSurface(kPlaceholderPoints, kPlaceholderPoints, scale);
  cairo_t* cr = cairo_create(s);
  // From here on coordinates are in points, so the box looks the same at every display scale.
  cairo_scale(cr, scale, scale);
  double side = kPlaceholderPoints;
  cairo_rectangle(cr, 0, 0, side, side);
  cairo_set_source_rgba(cr, 1, 0.8, 0.86, 0.9);
  cairo_fill(cr);
  cairo_set_line_width(cr, 1.5);
  cairo_set_source_rgb(cr, 0.85, 0.1, 0.35);
  // Inset by half the 1.5-point line, so the whole stroke falls inside the surface instead of
  // being cut in half at the edge.
  cairo_rectangle(cr, 0.75, 0.75, side - 1.5, side - 1.5);
  // move_to begins a new subpath without dropping the rectangle, so the single stroke below draws
  // the outline and both diagonals.
  cairo_move_to(cr, 0, 0);
  cairo_line_to(cr, side, side);
  cairo_move_to(cr, side, 0);
  cairo_line_to(cr, 0, side);
  cairo_stroke(cr);
  cairo_destroy(cr);
  return s;
}

// Renders an SVG document at `scale`; nullptr (with why) when it cannot be read or drawn.
cairo_surface_t* renderSvg(const std::filesystem::path& file, double scale, double* widthOut,
                           double* heightOut, std::string* why) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *why = "no file";
    return nullptr;
  }
  std::vector<char> bytes;
  bytes.reserve(4096);
  char chunk[4096];
  // The last read usually comes up short and reports failure though it delivered bytes, hence the
  // gcount test. A 5000-byte file gives 4096, then 904 with a failed read, then 0, which ends the
  // loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Checked after each chunk, so an endless or huge file is given up at most one chunk past the
    // limit.
    if (static_cast<std::streamsize>(bytes.size()) > kMaxSvgBytes) {
      *why = "file too large";
      return nullptr;
    }
  }
  GError* error = nullptr;
  // From bytes, with no base file: a picture cannot pull in other files.
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()),
                                                 bytes.size(), &error);
  if (!handle) {
    *why = error ? error->message : "unreadable";
    if (error) g_error_free(error);
    return nullptr;
  }
  double w = 0, h = 0;
  // Fails when the document's width and height cannot be turned into pixels, as with percentages;
  // the viewBox then supplies the size. With neither, both stay unusable and the check below
  // refuses the picture.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
    gboolean hasViewBox = FALSE;
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox,
                                         &viewBox);
    if (hasViewBox) {
      w = viewBox.width;
      h = viewBox.height;
    }
  }
  // Written as a negated conjunction so that NaN, which fails every comparison, is refused along
  // with zero, negative and oversized values.
  if (!(w > 0 && h > 0 && w <= kMaxResourcePoints && h <= kMaxResourcePoints)) {
    g_object_unref(handle);
    *why = "no usable size";
    return nullptr;
  }
  cairo_surface_t* surface = newSurface(w, h, scale);
  if (!surface) {
    g_object_unref(handle);
    *why = "no memory";
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  // The viewport is in pixels, so the drawing is rendered at full resolution rather than enlarged:
  // 24 points at scale 2 fill 48 pixels.
  RsvgRectangle viewport{0, 0, w * scale, h * scale};
  bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_destroy(cr);
  g_object_unref(handle);
  if (!drawn) {
    *why = error ? error->message : "cannot be drawn";
    if (error) g_error_free(error);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  *widthOut = w;
  *heightOut = h;
  return surface;
}

// Converts RGBA bytes to Cairo's native-endian words with alpha in the top byte: bytes 10 20 30 FF
// (hex) become 0xFF102030. Both formats are premultiplied, so the channels are only moved. The
// caller owns the result.
cairo_surface_t* surfaceFromBitmap(const media::Bitmap& bitmap) {
  cairo_surface_t* s = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(bitmap.width()), static_cast<int>(bitmap.height()));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_surface_flush(s);
  uint8_t* base = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (uint32_t y = 0; y < bitmap.height(); ++y) {
    const uint8_t* in = bitmap.row(y);
    // Rows are found by Cairo's stride, which need not be taken as width times 4.
    auto* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(stride) * y);
    for (uint32_t x = 0; x < bitmap.width(); ++x, in += 4) {
      out[x] = (uint32_t{in[3]} << 24) | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    }
  }
  // Tells Cairo that the pixels were changed behind its back, so it drops anything it derived from
  // the old contents.
  cairo_surface_mark_dirty(s);
  return s;
}

}  // namespace

// Takes over one reference to the surface, which the destructor gives back; a caller sharing a
// surface must add a reference first.
Image::Image(PassKey, cairo_surface_t* surface, double scale, std::string name, bool placeholder)
    : surface_(surface), scale_(scale), name_(std::move(name)), placeholder_(placeholder) {}

Image::~Image() { cairo_surface_destroy(surface_); }

std::filesystem::path Image::resourceFolder() {
  std::string folder = rt::Settings::instance().string("ui.images");
  return folder.empty() ? std::filesystem::path(TW_RESOURCE_IMAGES) : std::filesystem::path(folder);
}

// Images already handed out live on through their own pointers; the next named() call for the same
// name renders afresh.
void Image::clearCache() {
  std::lock_guard lock(namedMutex());
  namedCache().clear();
  loggedNames().clear();
}

ImagePtr Image::named(std::string_view requested) {
  std::string name = resourceName(requested);
  // Held through lookup, rendering and storing, so two threads asking for the same new name render
  // it once and share the result.
  std::lock_guard lock(namedMutex());
  auto& cache = namedCache();
  if (auto it = cache.find(name); it != cache.end()) {
    // An expired entry falls through here, is rendered again and overwritten below.
    if (ImagePtr shown = it->second.seen.lock()) return shown;
  }

  double scale = displayScale();
  double w = 0, h = 0;
  std::string why = "not a plain file name";
  cairo_surface_t* surface = nullptr;
  if (isPlainName(name)) {
    surface = renderSvg(resourceFolder() / (name + ".svg"), scale, &w, &h, &why);
  }
  ImagePtr image;
  if (surface) {
    image = std::make_shared<const Image>(PassKey{}, surface, scale, name, false);
  } else {
    // insert() reports whether the name was new, which keeps the log to one line per name even
    // when a placeholder is made again.
    if (loggedNames().insert(name).second) {
      rt::logf("ui: picture \"%s\" drawn as a placeholder (%s)", name.c_str(), why.c_str());
    }
    image = std::make_shared<const Image>(PassKey{}, placeholderSurface(scale), scale, name, true);
  }
  // The limit equals 128 by 128 pixels at 4 bytes each, so a 64-point icon at scale 2 is just
  // kept. Placeholders are cached the same way, so a kept one is returned until clearCache() even
  // if its file appears later.
  size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(image->surface())) *
                 static_cast<size_t>(cairo_image_surface_get_height(image->surface()));
  cache[name] = {bytes <= kKeptPictureBytes ? image : nullptr, image};
  return image;
}

ImagePtr Image::decoded(media::DecodeResult result, const std::string& what) {
  if (!result.ok()) {
    rt::logf("ui: picture %s not decoded (error %d, %ux%u)", what.c_str(),
             static_cast<int>(result.error), result.info.width, result.info.height);
    return nullptr;
  }
  media::Bitmap bitmap = std::move(result.bitmap);
  // Exif orientation 1 means already upright, so the extra copy is skipped.
  if (result.info.orientation != 1) {
    auto upright = media::ImageScaler::orient(bitmap, result.info.orientation);
    if (!upright) {
      rt::logf("ui: picture %s not turned upright (no memory)", what.c_str());
      return nullptr;
    }
    bitmap = std::move(*upright);
  }
  return fromBitmap(std::move(bitmap), 1);
}

ImagePtr Image::fromFile(const std::filesystem::path& path, uint64_t maxPixels) {
  media::DecodeOptions options;
  options.maxPixels = maxPixels;
  return decoded(media::ImageDecoder::decodeFile(path, options), path.filename().string());
}

ImagePtr Image::fromBytes(std::span<const uint8_t> bytes, uint64_t maxPixels) {
  media::DecodeOptions options;
  options.maxPixels = maxPixels;
  return decoded(media::ImageDecoder::decode(bytes, options),
                 "of " + std::to_string(bytes.size()) + " bytes");
}

ImagePtr Image::fromBitmap(media::Bitmap bitmap, double scale) {
  if (bitmap.empty()) return nullptr;
  // Also catches NaN, so size() never divides by zero or by a non-number.
  if (!(scale > 0)) scale = 1;
  // A side beyond what Cairo can hold is kept as a smaller copy drawn at the same point size.
  uint32_t longest = std::max(bitmap.width(), bitmap.height());
  if (longest > kMaxSurfaceSide) {
    double shrink = static_cast<double>(kMaxSurfaceSide) / longest;
    uint32_t w = std::max<uint32_t>(1, static_cast<uint32_t>(bitmap.width() * shrink));
    uint32_t h = std::max<uint32_t>(1, static_cast<uint32_t>(bitmap.height() * shrink));
    auto smaller = media::ImageScaler::scale(bitmap, w, h);
    if (!smaller) {
      rt::logLine("ui: picture too large to draw (no memory for a smaller copy)");
      return nullptr;
    }
    // Must come before the bitmap is replaced, as it needs the old width. 65534 by 1000 pixels at
    // scale 1 become 32767 by 500 at scale 0.5, still 65534 points wide.
    scale *= static_cast<double>(w) / bitmap.width();
    bitmap = std::move(*smaller);
  }
  cairo_surface_t* surface = surfaceFromBitmap(bitmap);
  if (!surface) {
    rt::logLine("ui: picture not drawn (no memory)");
    return nullptr;
  }
  return std::make_shared<const Image>(PassKey{}, surface, scale, "", false);
}

// Derived from whole pixels, so a rounded-up picture measures slightly more than its drawing: 25
// points at scale 1.5 take 38 pixels and report 25.33.
Size Image::size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }

uint32_t Image::pixelWidth() const {
  return static_cast<uint32_t>(cairo_image_surface_get_width(surface_));
}

uint32_t Image::pixelHeight() const {
  return static_cast<uint32_t>(cairo_image_surface_get_height(surface_));
}

ImagePtr Image::stretchable(double leftCapWidth, double topCapHeight) const {
  // Made non-const so the caps can be set before it is returned as const. The added reference
  // shares the pixels, and each Image releases its own.
  auto copy = std::make_shared<Image>(PassKey{}, cairo_surface_reference(surface_), scale_, name_,
                                      placeholder_);
  Size s = size();
  // Caps are held within the picture: 50 points asked of a 24-point width become 24.
  copy->leftCap_ = std::clamp(leftCapWidth, 0.0, s.width);
  copy->topCap_ = std::clamp(topCapHeight, 0.0, s.height);
  return copy;
}

ImagePtr Image::scaledCopy(uint32_t width, uint32_t height) const {
  if (width == 0 || height == 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
    return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                  static_cast<int>(height));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, static_cast<double>(width) / pixelWidth(),
              static_cast<double>(height) / pixelHeight());
  cairo_set_source_surface(cr, surface_, 0, 0);
  // Repeats the edge pixels outward; otherwise the filter would mix in transparency from outside
  // and fade the borders.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  // Keeps the size in points: 1000 pixels at scale 1 copied to 200 get scale 0.2. Only the width
  // counts, so the height in points is kept when the caller keeps the proportions.
  const double scale = scale_ * static_cast<double>(width) / pixelWidth();
  return std::make_shared<const Image>(PassKey{}, s, scale, name_, placeholder_);
}

media::Bitmap Image::toBitmap() const {
  auto bitmap = media::Bitmap::create(pixelWidth(), pixelHeight());
  if (!bitmap) return {};
  // Completes any pending drawing before the pixels are read directly.
  cairo_surface_flush(surface_);
  const uint8_t* base = cairo_image_surface_get_data(surface_);
  int stride = cairo_image_surface_get_stride(surface_);
  for (uint32_t y = 0; y < bitmap->height(); ++y) {
    auto* in = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(stride) * y);
    uint8_t* out = bitmap->row(y);
    for (uint32_t x = 0; x < bitmap->width(); ++x, out += 4) {
      // Reverses surfaceFromBitmap(): 0xFF102030 is written as bytes 10 20 30 FF, still
      // premultiplied.
      uint32_t p = in[x];
      out[0] = static_cast<uint8_t>(p >> 16);
      out[1] = static_cast<uint8_t>(p >> 8);
      out[2] = static_cast<uint8_t>(p);
      out[3] = static_cast<uint8_t>(p >> 24);
    }
  }
  return std::move(*bitmap);
}

}  // namespace tw::ui
