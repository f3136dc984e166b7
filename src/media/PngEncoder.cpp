/*
 * Writes a premultiplied bitmap as a PNG held in memory, and optionally puts those bytes in a
 * file. encode() prepares a Context and the libpng structs, and run() converts and writes one row
 * at a time while writeOutput() appends the compressed bytes to the Context. A libpng error or a
 * failed append jumps back to run(), which reports false, and encode() then gives nullopt.
 */
#include "media/PngEncoder.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <exception>
#include <new>
#include <utility>

#include "rt/AtomicFile.h"

namespace tw::media {
namespace {

// Owned by encode(), outside the frame that longjmp abandons, so both vectors are freed after an
// error as well.
struct Context {
  std::vector<uint8_t> output;
  std::vector<uint8_t> row;
};

void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void writeOutput(png_structp png, png_bytep data, png_size_t size) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    ctx->output.insert(ctx->output.end(), data, data + size);
  } catch (const std::exception&) {
    ok = false;  // no exception may cross libpng's C frames
  }
  // The jump is made outside the catch block, since leaving a handler by longjmp would skip the
  // end of the exception's handling.
  if (!ok) png_error(png, "out of memory");
}
void flushOutput(png_structp) {}

// Divides colour by alpha, rounding to nearest: colour 64 at alpha 128 gives (64 * 255 + 64) / 128
// = 128. Alpha 0 gives black rather than a division by zero, and a colour greater than its alpha
// is capped at 255.
void unpremultiplyRow(const uint8_t* from, uint8_t* to, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
    const unsigned a = from[3];
    for (int c = 0; c < 3; ++c)
      to[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (from[c] * 255u + a / 2) / a));
    to[3] = static_cast<uint8_t>(a);
  }
}

// Everything that can longjmp runs here; `ctx` lives in the caller's frame.
bool run(png_structp png, png_infop info, Context* ctx, const Bitmap& bitmap) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, ctx, writeOutput, flushOutput);
  png_set_IHDR(png, info, bitmap.width(), bitmap.height(), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < bitmap.height(); ++y) {
    unpremultiplyRow(bitmap.row(y), ctx->row.data(), bitmap.width());
    png_write_row(png, ctx->row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> PngEncoder::encode(const Bitmap& bitmap) {
  if (bitmap.empty()) return std::nullopt;
  Context ctx;
  try {
    ctx.row.resize(static_cast<size_t>(uint64_t{bitmap.width()} * Bitmap::kBytesPerPixel));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::nullopt;
  }
  const bool ok = run(png, info, &ctx, bitmap);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return std::move(ctx.output);
}

ImageError PngEncoder::encodeToFile(const Bitmap& bitmap, const std::filesystem::path& path) {
  if (bitmap.empty()) return ImageError::kInvalidArgument;
  auto bytes = encode(bitmap);
  // The empty bitmap was ruled out above, so any remaining encode() failure is reported as lack of
  // memory.
  if (!bytes) return ImageError::kOutOfMemory;
  if (!path.has_filename()) return ImageError::kInvalidArgument;
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return rt::writeFileAtomically(path, data, 0644) ? ImageError::kNone : ImageError::kIo;
}

}  // namespace tw::media
