#include "media/PngDecoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "media/AreaScaler.h"

namespace tw::media {
namespace {

// Ancillary chunks (text, sPLT, unknown) are kept in memory by libpng; bound their number and
// size so a file of many or huge chunks cannot exhaust memory.
constexpr png_uint_32 kMaxCachedChunks = 256;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr png_uint_32 kMaxSide = 0x7FFFFFFFu;

// The buffers and the scaler live here, not as locals of run(), because a longjmp skips
// destructors; held by decode(), they are released normally after a jump.
struct Context {
  ByteSource* input = nullptr;
  ImageError error = ImageError::kCorrupt;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> row;
  std::optional<AreaScaler> scaler;
};

// libpng requires that an error handler does not return, so this jumps to the setjmp in run().
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void readInput(png_structp png, png_bytep out, png_size_t size) {
  auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
  // A short read becomes a libpng error, so a truncated file ends in run() returning ctx->error.
  if (!ctx->input->readExact(out, size)) png_error(png, "truncated");
}

// The first passes of Adam7 hold every 8th pixel on each side (pass 1), every 4th (to pass 3)
// and every 2nd (to pass 5); all seven hold them all.
constexpr struct {
  uint32_t step;
  int lastPass;  // counted from 0
} kSampleLevels[] = {{8, 0}, {4, 2}, {2, 4}, {1, 6}};

// An interlaced file downscaled: reads the passes up to the sparsest sample that still has at
// least outWidth x outHeight pixels (a sparser one when that does not fit the working memory),
// then averages it to the output. The passes after it are never read.
ImageError readSample(png_structp png, Context* ctx, const DecodeOptions& options, uint32_t width,
                      uint32_t height, uint32_t outWidth, uint32_t outHeight, Bitmap* out) {
  auto sampleSide = [](uint32_t side, uint32_t step) { return (side + step - 1) / step; };
  int level = 0;
  while (level < 3 && (sampleSide(width, kSampleLevels[level].step) < outWidth ||
                       sampleSide(height, kSampleLevels[level].step) < outHeight)) {
    ++level;
  }
  const uint64_t limit = options.maxWorkingMemory != 0 ? options.maxWorkingMemory
                                                       : options.maxPixels * Bitmap::kBytesPerPixel;
  auto sampleBytes = [&](int at) {
    const uint32_t step = kSampleLevels[at].step;
    return uint64_t{sampleSide(width, step)} * sampleSide(height, step) * Bitmap::kBytesPerPixel;
  };
  while (level > 0 && sampleBytes(level) > limit) --level;
  if (sampleBytes(level) > limit) return ImageError::kTooLarge;
  const uint32_t step = kSampleLevels[level].step;
  const int lastPass = kSampleLevels[level].lastPass;
  {
    // Scoped so that no object with a destructor is alive when the library can jump.
    auto sample = Bitmap::create(sampleSide(width, step), sampleSide(height, step));
    if (!sample) return ImageError::kOutOfMemory;
    *out = std::move(*sample);
  }
  try {
    ctx->row.resize(static_cast<size_t>(uint64_t{width} * Bitmap::kBytesPerPixel));
  } catch (const std::bad_alloc&) {
    return ImageError::kOutOfMemory;
  }
  uint32_t rows = 0;
  for (int pass = 0; pass <= lastPass; ++pass) {
    if (PNG_PASS_COLS(width, pass) != 0) rows += PNG_PASS_ROWS(height, pass);
  }
  uint32_t done = 0;
  for (int pass = 0; pass <= lastPass; ++pass) {
    const uint32_t cols = PNG_PASS_COLS(width, pass);
    // libpng leaves out the passes that hold no pixel.
    if (cols == 0) continue;
    const uint32_t passRows = PNG_PASS_ROWS(height, pass);
    for (uint32_t r = 0; r < passRows; ++r) {
      png_read_row(png, ctx->row.data(), nullptr);
      const uint32_t y = PNG_ROW_FROM_PASS_ROW(r, pass);
      if (y % step == 0) {
        uint8_t* dest = out->row(y / step);
        for (uint32_t c = 0; c < cols; ++c) {
          const uint32_t x = PNG_COL_FROM_PASS_COL(c, pass);
          if (x % step != 0) continue;
          std::memcpy(dest + uint64_t{x / step} * Bitmap::kBytesPerPixel,
                      ctx->row.data() + uint64_t{c} * Bitmap::kBytesPerPixel,
                      Bitmap::kBytesPerPixel);
        }
      }
      ++done;
      if (options.onRow && !options.onRow({done, rows, nullptr, 0})) return ImageError::kCancelled;
    }
  }
  for (uint32_t y = 0; y < out->height(); ++y) Bitmap::premultiplyRow(out->row(y), out->width());
  // The caller averages the sample to the size asked for.
  return ImageError::kNone;
}

// Everything that can longjmp runs here; `ctx` and `out` live in the caller's frame.
ImageError run(png_structp png, png_infop info, Context* ctx, const DecodeOptions& options,
               uint32_t outWidth, uint32_t outHeight, Bitmap* out) {
  if (setjmp(png_jmpbuf(png))) return ctx->error;

  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_set_chunk_cache_max(png, kMaxCachedChunks);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
  if (uint64_t{width} * height > options.maxPixels) return ImageError::kTooLarge;

  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (hasTrns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !hasTrns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  const bool scaled = outWidth != 0 && outHeight != 0;
  // Downscaled, an interlaced file is read pass by pass as stored, so no full-size picture
  // is assembled.
  const bool sampled = scaled && interlace != PNG_INTERLACE_NONE;
  const int passes = sampled ? 1 : png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != uint64_t{width} * Bitmap::kBytesPerPixel)
    return ImageError::kCorrupt;
  if (sampled) return readSample(png, ctx, options, width, height, outWidth, outHeight, out);

  if (scaled && passes == 1) {
    ctx->scaler = AreaScaler::create(width, height, outWidth, outHeight);
    if (!ctx->scaler) return ImageError::kOutOfMemory;
    try {
      ctx->row.resize(static_cast<size_t>(uint64_t{width} * Bitmap::kBytesPerPixel));
    } catch (const std::bad_alloc&) {
      return ImageError::kOutOfMemory;
    }
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, ctx->row.data(), nullptr);
      Bitmap::premultiplyRow(ctx->row.data(), width);
      ctx->scaler->pushRow(ctx->row.data());
      if (options.onRow &&
          !options.onRow({y + 1, height, &ctx->scaler->output(), ctx->scaler->finishedRows()})) {
        return ImageError::kCancelled;
      }
    }
    *out = ctx->scaler->take();
    return ImageError::kNone;
  }
  {
    // Scoped so that no object with a destructor is alive when the library can jump.
    auto bitmap = Bitmap::create(width, height);
    if (!bitmap) return ImageError::kOutOfMemory;
    *out = std::move(*bitmap);
  }
  try {
    ctx->rows.resize(height);
  } catch (const std::bad_alloc&) {
    return ImageError::kOutOfMemory;
  }
  for (png_uint_32 y = 0; y < height; ++y) ctx->rows[y] = out->row(y);
  png_read_image(png, ctx->rows.data());
  // The end chunk and trailing text are not needed for the pixels.
  for (png_uint_32 y = 0; y < height; ++y) Bitmap::premultiplyRow(out->row(y), width);
  return ImageError::kNone;
}

}  // namespace

ImageError PngDecoder::decode(ByteSource& source, const DecodeOptions& options, uint32_t outWidth,
                              uint32_t outHeight, Bitmap* out) {
  Context ctx;
  ctx.input = &source;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, onError, onWarning);
  if (!png) return ImageError::kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return ImageError::kOutOfMemory;
  }
  png_set_read_fn(png, &ctx, readInput);
  const ImageError error = run(png, info, &ctx, options, outWidth, outHeight, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return error;
}

}  // namespace tw::media
