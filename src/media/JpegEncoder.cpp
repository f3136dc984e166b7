/*
 * Flattens a premultiplied bitmap onto a background colour and compresses it to JPEG in memory.
 * encode() sets up the error handling and calls run(), which composites and writes one row at a
 * time; a library error jumps back into run() and comes out as false. encode() then destroys the
 * compressor and copies the bytes out of the C buffer. encodeToFile() writes the finished bytes,
 * so a failed encode does not touch the path.
 */
#include "media/JpegEncoder.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <new>

#include "rt/AtomicFile.h"

namespace tw::media {
namespace {

// The largest side libjpeg accepts.
constexpr uint32_t kMaxSide = 65500;

struct Context {
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  unsigned char* output = nullptr;  // malloc'd by libjpeg's memory destination
  unsigned long outputSize = 0;
};

void onErrorExit(j_common_ptr cinfo) {
  std::longjmp(static_cast<Context*>(cinfo->client_data)->jump, 1);
}
void onOutputMessage(j_common_ptr) {}

// One premultiplied row over the background: c + bg * (1 - alpha).
void compositeRow(const uint8_t* rgba, JSAMPLE* rgb, uint32_t width, const uint8_t bg[3]) {
  for (uint32_t x = 0; x < width; ++x, rgba += 4, rgb += 3) {
    const unsigned rest = 255u - rgba[3];
    for (int c = 0; c < 3; ++c) {
      // A half-covered red of 128 with alpha 128 over white gives 128 + (255 * 127 + 127) / 255 =
      // 255. The cap below matters for input whose colour exceeds its alpha.
      const unsigned v = rgba[c] + (bg[c] * rest + 127) / 255;
      rgb[c] = static_cast<JSAMPLE>(std::min(v, 255u));
    }
  }
}

// Everything that can longjmp runs here; no object with a destructor lives in this frame.
bool run(Context* ctx, jpeg_compress_struct* cinfo, const Bitmap& bitmap,
         const JpegEncodeOptions& options) {
  if (setjmp(ctx->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &ctx->output, &ctx->outputSize);
  cinfo->image_width = bitmap.width();
  cinfo->image_height = bitmap.height();
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  const int quality = std::clamp(options.quality, 1, 100);
  jpeg_set_quality(cinfo, quality, TRUE);
  // Component 0 is luma. Its default factors of 2 x 2 halve the chroma on both axes; 1 x 1 keeps
  // chroma at full size. This must follow jpeg_set_defaults, which fills comp_info.
  if (quality >= 90) {
    cinfo->comp_info[0].h_samp_factor = 1;
    cinfo->comp_info[0].v_samp_factor = 1;
  }
  cinfo->dct_method = JDCT_ISLOW;
  jpeg_start_compress(cinfo, TRUE);
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               bitmap.width() * 3, 1);
  const uint8_t bg[3] = {options.backgroundRed, options.backgroundGreen, options.backgroundBlue};
  while (cinfo->next_scanline < cinfo->image_height) {
    compositeRow(bitmap.row(cinfo->next_scanline), row[0], bitmap.width(), bg);
    jpeg_write_scanlines(cinfo, row, 1);
  }
  // Flushes the last blocks and stores the final buffer address and size in ctx.
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

int JpegEncoder::qualityFromFraction(double fraction) {
  if (!(fraction > 0)) return 1;  // also NaN
  // 0.85 gives 85, while 0.004 rounds to 0 and is raised to 1.
  return static_cast<int>(std::clamp(std::lround(fraction * 100.0), 1L, 100L));
}

std::optional<std::vector<uint8_t>> JpegEncoder::encode(const Bitmap& bitmap,
                                                        const JpegEncodeOptions& options) {
  if (bitmap.empty() || bitmap.width() > kMaxSide || bitmap.height() > kMaxSide)
    return std::nullopt;
  Context ctx;
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&ctx.err);
  ctx.err.error_exit = onErrorExit;
  ctx.err.output_message = onOutputMessage;
  cinfo.client_data = &ctx;
  const bool ok = run(&ctx, &cinfo, bitmap, options);
  jpeg_destroy_compress(&cinfo);
  std::optional<std::vector<uint8_t>> result;
  if (ok && ctx.output) {
    // The buffer is malloc'd, so an exception leaving here would skip the free below.
    try {
      result.emplace(ctx.output, ctx.output + ctx.outputSize);
    } catch (const std::bad_alloc&) {
      result.reset();
    }
  }
  std::free(ctx.output);
  return result;
}

ImageError JpegEncoder::encodeToFile(const Bitmap& bitmap, const std::filesystem::path& path,
                                     const JpegEncodeOptions& options) {
  // Tested here as well as in encode(), so that a bad bitmap is told apart from a failure while
  // encoding, which is reported as kOutOfMemory.
  if (bitmap.empty() || bitmap.width() > kMaxSide || bitmap.height() > kMaxSide)
    return ImageError::kInvalidArgument;
  auto bytes = encode(bitmap, options);
  if (!bytes) return ImageError::kOutOfMemory;
  if (!path.has_filename()) return ImageError::kInvalidArgument;
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return rt::writeFileAtomically(path, data, 0644) ? ImageError::kNone : ImageError::kIo;
}

}  // namespace tw::media
