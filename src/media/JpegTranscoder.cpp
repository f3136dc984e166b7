/*
 * Decodes a JPEG row by row into RGB and feeds the rows to one running encoder, whose output
 * reaches the sink through a fixed buffer. transcode() probes the source for format and
 * orientation, owns the library objects and the band, and frees them after run() returns, whether
 * normally or by a jump. run() streams rows straight through when their order is unchanged;
 * otherwise it decodes the source again for each band of output rows. The sink may already hold
 * pieces of the output when an error is returned.
 */
#include "media/JpegTranscoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "media/ImageProbe.h"
#include "media/JpegDecoder.h"
#include "media/JpegJob.h"

namespace tw::media {
namespace {

constexpr size_t kOutputChunk = 256 * 1024;
constexpr uint32_t kMaxSide = 65500;  // JPEG's own limit
constexpr uint64_t kBytesPerRgb = 3;

struct Context : jpeg::Job {
  jpeg_destination_mgr dest{};
  const JpegTranscoder::Sink* sink = nullptr;
  uint8_t* band = nullptr;  // malloc'd, freed by the caller
  JOCTET out[kOutputChunk];
};

Context* contextOf(j_common_ptr cinfo) { return static_cast<Context*>(jpeg::jobOf(cinfo)); }

using jpeg::fail;

void initDestination(j_compress_ptr cinfo) {
  Context* ctx = contextOf(reinterpret_cast<j_common_ptr>(cinfo));
  ctx->dest.next_output_byte = ctx->out;
  ctx->dest.free_in_buffer = sizeof ctx->out;
}

// The library calls this with the buffer full and expects all of it to be written, whatever
// free_in_buffer says at that moment.
boolean emptyOutput(j_compress_ptr cinfo) {
  Context* ctx = contextOf(reinterpret_cast<j_common_ptr>(cinfo));
  if (!(*ctx->sink)(std::span<const uint8_t>(ctx->out, sizeof ctx->out)))
    fail(reinterpret_cast<j_common_ptr>(cinfo), ImageError::kIo);
  ctx->dest.next_output_byte = ctx->out;
  ctx->dest.free_in_buffer = sizeof ctx->out;
  return TRUE;
}

// Reached through jpeg_finish_compress, so the last partial piece goes out only when the whole
// picture was coded.
void termDestination(j_compress_ptr cinfo) {
  Context* ctx = contextOf(reinterpret_cast<j_common_ptr>(cinfo));
  const size_t n = sizeof ctx->out - ctx->dest.free_in_buffer;
  if (n > 0 && !(*ctx->sink)(std::span<const uint8_t>(ctx->out, n)))
    fail(reinterpret_cast<j_common_ptr>(cinfo), ImageError::kIo);
}

// Back to the first byte, and the header read again for another pass.
void readHeader(Context* ctx, j_decompress_ptr d) {
  if (!ctx->input->rewind()) fail(reinterpret_cast<j_common_ptr>(d), ImageError::kIo);
  // Bytes left from the earlier position would be parsed as the start of the file; an empty buffer
  // forces a fresh read after the rewind.
  ctx->src.next_input_byte = nullptr;
  ctx->src.bytes_in_buffer = 0;
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK)
    fail(reinterpret_cast<j_common_ptr>(d), ImageError::kCorrupt);
  // Reading a header resets the decoding parameters to defaults, so these are set again for each
  // pass.
  d->out_color_space = JCS_RGB;
  d->dct_method = JDCT_ISLOW;
}

// Where the stored pixel (x, y) of a w x h picture lands once turned upright.
void upright(int orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* dx,
             uint32_t* dy) {
  // With orientation 6, a 4 x 3 picture becomes 3 x 4: stored (0, 0) lands at (2, 0) and (3, 2) at
  // (0, 3).
  switch (orientation) {
    case 2:
      *dx = w - 1 - x, *dy = y;
      break;
    case 3:
      *dx = w - 1 - x, *dy = h - 1 - y;
      break;
    case 4:
      *dx = x, *dy = h - 1 - y;
      break;
    case 5:
      *dx = y, *dy = x;
      break;
    case 6:
      *dx = h - 1 - y, *dy = x;
      break;
    case 7:
      *dx = h - 1 - y, *dy = w - 1 - x;
      break;
    case 8:
      *dx = y, *dy = w - 1 - x;
      break;
    default:
      *dx = x, *dy = y;
      break;
  }
}

// Everything that can longjmp runs here; no object with a destructor lives in this frame.
ImageError run(Context* ctx, jpeg_decompress_struct* d, jpeg_compress_struct* c,
               const TranscodeOptions& options, int orientation) {
  if (setjmp(ctx->jump)) return ctx->error;
  jpeg_create_decompress(d);
  jpeg::readFromInput(ctx, d);
  jpeg_create_compress(c);
  ctx->dest.init_destination = initDestination;
  ctx->dest.empty_output_buffer = emptyOutput;
  ctx->dest.term_destination = termDestination;
  c->dest = &ctx->dest;

  readHeader(ctx, d);
  if (d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK)
    return ImageError::kUnknownFormat;
  const uint32_t w = d->image_width, h = d->image_height;
  if (w == 0 || h == 0) return ImageError::kCorrupt;
  if (JpegDecoder::coefficientBytes(d) > options.maxWorkingMemory) return ImageError::kTooLarge;
  d->mem->max_memory_to_use = static_cast<long>(
      std::min<uint64_t>(options.maxWorkingMemory, uint64_t(std::numeric_limits<long>::max())));
  const bool swap = orientation >= 5 && orientation <= 8;
  const uint32_t ow = swap ? h : w, oh = swap ? w : h;
  if (ow > kMaxSide || oh > kMaxSide) return ImageError::kTooLarge;

  c->image_width = ow;
  c->image_height = oh;
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults(c);
  const int quality = std::clamp(options.quality, 1, 100);
  jpeg_set_quality(c, quality, TRUE);
  // The defaults give luma a factor of 2 x 2 against 1 x 1 for chroma; making luma 1 x 1 too
  // leaves chroma at full resolution. It must come after jpeg_set_defaults, which would undo it.
  if (quality >= 90) {
    c->comp_info[0].h_samp_factor = 1;
    c->comp_info[0].v_samp_factor = 1;
  }
  c->dct_method = JDCT_ISLOW;

  // The source row survives the passes' aborts; the output row lives with the encoder.
  JSAMPARRAY row = (*d->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(d), JPOOL_PERMANENT,
                                           JDIMENSION(w * kBytesPerRgb), 1);
  jpeg_start_compress(c, TRUE);
  JSAMPARRAY outRow = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), JPOOL_IMAGE,
                                              JDIMENSION(ow * kBytesPerRgb), 1);

  // Values outside 1 to 8 also take this path and are copied unturned.
  if (orientation < 3 || orientation > 8) {
    // Upright or mirrored: each row goes straight on.
    jpeg_start_decompress(d);
    while (d->output_scanline < h) {
      if (jpeg_read_scanlines(d, row, 1) != 1) return ImageError::kCorrupt;
      JSAMPROW line = row[0];
      if (orientation == 2) {
        for (uint32_t x = 0; x < w; ++x)
          std::memcpy(outRow[0] + uint64_t{w - 1 - x} * kBytesPerRgb, row[0] + x * kBytesPerRgb,
                      kBytesPerRgb);
        line = outRow[0];
      }
      jpeg_write_scanlines(c, &line, 1);
    }
    // Abort, not finish: the rows are all read, and finishing would go on to look for the end of
    // the file.
    jpeg_abort_decompress(d);
    jpeg_finish_compress(c);
    return ImageError::kNone;
  }

  // Turned or flipped: bands of output rows, each gathered from a pass of its own over the
  // source rows or columns it is made of.
  const uint64_t bandRowBytes = uint64_t{ow} * kBytesPerRgb;
  // For a 30,000 x 20,000 source with orientation 6, an output row is 60,000 bytes; 64 MiB holds
  // 1,118 of them, so 30,000 output rows take 27 passes.
  const uint64_t bandRows = std::min<uint64_t>(oh, options.maxWorkingMemory / bandRowBytes);
  if (bandRows == 0) return ImageError::kTooLarge;
  // Kept in the context, not in a local, so that transcode() can free it after a jump.
  ctx->band = static_cast<uint8_t*>(std::malloc(bandRows * bandRowBytes));
  if (!ctx->band) return ImageError::kOutOfMemory;
  for (uint32_t top = 0; top < oh; top += uint32_t(bandRows)) {
    const uint32_t bottom = uint32_t(std::min<uint64_t>(oh, top + bandRows));
    if (top > 0) {
      // Puts the decompressor back to where a header can be read, and keeps its permanent pool,
      // where `row` lives. The encoder is not touched, so the bands join into one picture.
      jpeg_abort_decompress(d);
      readHeader(ctx, d);
    }
    // The source rows and columns that make output rows top..bottom.
    uint32_t y0 = 0, y1 = h, x0 = 0, x1 = w;
    // The inverse of upright() for the output row. With h = 100, output rows 0 to 39 of a half
    // turn come from source rows 60 to 99; for 5 to 8 the output row depends on the source column
    // instead.
    if (orientation == 3 || orientation == 4) {
      y0 = h - bottom, y1 = h - top;
    } else if (orientation == 5 || orientation == 6) {
      x0 = top, x1 = bottom;
    } else {
      x0 = w - bottom, x1 = w - top;
    }
    jpeg_start_decompress(d);
    JDIMENSION left = x0, width = x1 - x0;
    // The left edge moves down to a block boundary: with 16-pixel blocks, 1,118 becomes 1,104, so
    // column 1,118 is pixel 14 of the decoded row. Hence the copy below subtracts `left`, not x0.
    // The crop has to come after the start and before the first row is read.
    if (swap) jpeg_crop_scanline(d, &left, &width);  // widened to whole blocks
    if (y0 > 0 && jpeg_skip_scanlines(d, y0) != y0) return ImageError::kCorrupt;
    for (uint32_t y = y0; y < y1; ++y) {
      if (jpeg_read_scanlines(d, row, 1) != 1) return ImageError::kCorrupt;
      for (uint32_t x = x0; x < x1; ++x) {
        uint32_t dx = 0, dy = 0;
        upright(orientation, w, h, x, y, &dx, &dy);
        // dy counts from the top of the whole output and the band starts at `top`; the ranges
        // chosen above keep dy within top..bottom.
        std::memcpy(ctx->band + uint64_t{dy - top} * bandRowBytes + uint64_t{dx} * kBytesPerRgb,
                    row[0] + uint64_t{x - left} * kBytesPerRgb, kBytesPerRgb);
      }
    }
    for (uint32_t y = top; y < bottom; ++y) {
      JSAMPROW line = ctx->band + uint64_t{y - top} * bandRowBytes;
      jpeg_write_scanlines(c, &line, 1);
    }
  }
  jpeg_abort_decompress(d);
  jpeg_finish_compress(c);
  return ImageError::kNone;
}

}  // namespace

ImageError JpegTranscoder::transcode(ByteSource& source, const Sink& sink,
                                     const TranscodeOptions& options) {
  auto info = ImageProbe::probe(source);
  if (!info) return ImageError::kCorrupt;
  if (info->format != ImageFormat::kJpeg) return ImageError::kUnknownFormat;
  // On the heap, as its two buffers alone take 320 KiB.
  auto ctx = std::make_unique<Context>();
  ctx->input = &source;
  ctx->sink = &sink;
  // Zeroed, so that destroying them is harmless even if run() jumps out before both are created.
  jpeg_decompress_struct d{};
  jpeg_compress_struct c{};
  // Attached before creation, which keeps the error manager and client_data and may itself fail
  // through them.
  jpeg::attach(ctx.get(), reinterpret_cast<j_common_ptr>(&d));
  jpeg::attach(ctx.get(), reinterpret_cast<j_common_ptr>(&c));
  const ImageError error = run(ctx.get(), &d, &c, options, info->orientation);
  jpeg_destroy_decompress(&d);
  jpeg_destroy_compress(&c);
  std::free(ctx->band);
  return error;
}

}  // namespace tw::media
