/*
 * Builds small PNG, GIF and JPEG files in memory, so the tests need no picture files on disk. PNG,
 * GIF and the special JPEG kinds are written straight through libpng, giflib and libjpeg, while
 * the plain JPEG goes through the project's own encoder. libpng and giflib hand over their bytes
 * through callbacks that append to a vector on the caller's stack; libjpeg fills a heap buffer
 * that is copied and then freed. The two segment helpers work on a finished JPEG and splice bytes
 * in behind its two-byte SOI marker. Calls share no mutable state.
 */
#include "TestImages.h"

#include <gif_lib.h>
#include <png.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "media/JpegEncoder.h"

namespace tw::media::test {
namespace {

// The io pointer is the vector that png() registers with png_set_write_fn, so that vector has to
// outlive the write struct.
void pngAppend(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
// The bytes are already in the vector. An empty function is still needed: given null, libpng falls
// back to its own flush, which takes the io pointer for a FILE.
void pngFlush(png_structp) {}

// giflib compares the returned count with the one it asked for and takes a smaller one as a write
// error, hence the full size.
int gifAppend(GifFileType* gif, const GifByteType* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + size);
  return size;
}

}  // namespace

Bitmap TestImages::gradient(uint32_t width, uint32_t height) {
  Bitmap b = *Bitmap::create(width, height);
  // Dividing by width - 1 makes the last column exactly 255: at width 640, x = 320 gives 127 and x
  // = 639 gives 255. A side of one pixel would divide by zero, so it gets 0.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      b.setPixel(x, y, static_cast<uint8_t>(width > 1 ? x * 255 / (width - 1) : 0),
                 static_cast<uint8_t>(height > 1 ? y * 255 / (height - 1) : 0), 96, 255);
  return b;
}

std::vector<uint8_t> TestImages::png(const PngSpec& spec) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point. A spec it rejects is a mistake in the
  // test itself, so the program ends here.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, pngAppend, pngFlush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // An incomplete triple at the end is left out: 7 bytes make two entries.
  for (size_t i = 0; i + 2 < spec.palette.size(); i += 3)
    palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.trns.empty())
    png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
  png_write_info(png, info);
  // The row length comes from the data, not from depth and colour type, so rows must hold exactly
  // height packed rows. The height must not be 0.
  const size_t rowBytes = spec.rows.size() / spec.height;
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < spec.height; ++y)
    rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * rowBytes));
  // Rows are given in full and top to bottom even for an interlaced file; png_write_image makes
  // the Adam7 passes from them itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<uint8_t> TestImages::gif(const GifSpec& spec) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gifAppend, &error);
  const int count = static_cast<int>(spec.colors.size() / 3);
  ColorMapObject* map = GifMakeMapObject(count, nullptr);
  for (int i = 0; i < count; ++i)
    map->Colors[i] = {spec.colors[3 * i], spec.colors[3 * i + 1], spec.colors[3 * i + 2]};
  // Graphic control blocks belong to GIF89a. The version has to be chosen before the screen
  // descriptor, because that call already writes the file header.
  EGifSetGifVersion(gif, true);
  // The map goes out either here as the global one or with each image as a local one. giflib keeps
  // copies of its own, so the map can serve several frames and is freed once at the end.
  EGifPutScreenDesc(gif, spec.screenWidth, spec.screenHeight, 8, 0,
                    spec.localColorMap ? nullptr : map);
  for (int frame = 0; frame <= spec.extraFrames; ++frame) {
    // A graphic control block holds for the next image alone, so it is repeated before each frame.
    if (spec.transparentIndex >= 0) {
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = spec.transparentIndex;
      gcb.DelayTime = 10;
      GifByteType ext[4];
      const size_t n = EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(gif, spec.left, spec.top, spec.width, spec.height, spec.interlaced,
                     spec.localColorMap ? map : nullptr);
    std::vector<GifPixelType> line(spec.width);
    std::vector<int> order;
    if (spec.interlaced) {
      // giflib sets the interlace flag but does not reorder lines, so they must be handed over in
      // file order. Ten rows go out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < spec.height; y += step[p]) order.push_back(y);
    } else {
      for (int y = 0; y < spec.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      for (int x = 0; x < spec.width; ++x)
        line[x] = frame == 0 ? spec.indexes[static_cast<size_t>(y) * spec.width + x] : 0;
      if (EGifPutLine(gif, line.data(), spec.width) != GIF_OK)
        throw std::runtime_error("EGifPutLine");
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

std::vector<uint8_t> TestImages::jpeg(const Bitmap& bitmap, int quality) {
  JpegEncodeOptions options;
  options.quality = quality;
  return *JpegEncoder::encode(bitmap, options);
}

std::vector<uint8_t> TestImages::jpeg(const Bitmap& bitmap, JpegKind kind) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = bitmap.width();
  c.image_height = bitmap.height();
  const bool grey = kind == JpegKind::kGrey || kind == JpegKind::kProgressiveGrey;
  const int components = grey ? 1 : kind == JpegKind::kAdobeCmyk ? 4 : 3;
  c.input_components = components;
  c.in_color_space = grey ? JCS_GRAYSCALE : kind == JpegKind::kAdobeCmyk ? JCS_CMYK : JCS_RGB;
  // Needs the component count and input colour space set above, and resets the scan script and
  // coding flags. The changes for each kind must therefore follow it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (kind == JpegKind::kProgressive || kind == JpegKind::kProgressiveGrey ||
      kind == JpegKind::kArithmeticProgressive)
    jpeg_simple_progression(&c);
  if (kind == JpegKind::kArithmeticProgressive) c.arith_code = TRUE;
  // Each scan holds one component with all its coefficients, 0 to 63, which makes a sequential
  // file in three scans. libjpeg keeps just the pointer, so the table must last until compression
  // ends.
  static const jpeg_scan_info kOnePerComponent[] = {
      {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  if (kind == JpegKind::kMultiScan) {
    c.scan_info = kOnePerComponent;
    c.num_scans = 3;
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t{bitmap.width()} * components);
  while (c.next_scanline < c.image_height) {
    const uint8_t* p = bitmap.row(c.next_scanline);
    // Bitmap pixels are four bytes wide; the alpha is skipped.
    for (uint32_t x = 0; x < bitmap.width(); ++x, p += 4) {
      JSAMPLE* q = row.data() + size_t{x} * components;
      if (grey) {
        q[0] = p[0];
      } else if (kind == JpegKind::kAdobeCmyk) {
        // Inverted CMYK: the stored values are 255 - ink, with black taken out first.
        const uint8_t k = std::max({p[0], p[1], p[2]});
        // The pixel 240, 30, 220 has k = 240 and is stored as 255, 31, 233, 240. Black has k = 0
        // and would divide by zero.
        for (int i = 0; i < 3; ++i) q[i] = k == 0 ? 0 : uint8_t(p[i] * 255 / k);
        q[3] = k;
      } else {
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The pointer and size are final only after jpeg_finish_compress, since the buffer may be
  // replaced as it grows. It belongs to the caller and is not released by jpeg_destroy_compress.
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

std::vector<uint8_t> TestImages::withAppSegment(std::vector<uint8_t> jpeg, uint16_t length) {
  // The length field counts its own two bytes but not the marker: a payload of 300 is written as
  // 302, the bytes 0x01 and 0x2E.
  std::vector<uint8_t> segment = {0xFF, 0xE1, static_cast<uint8_t>((length + 2) >> 8),
                                  static_cast<uint8_t>((length + 2) & 0xFF)};
  segment.resize(segment.size() + length, 0x5A);
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

std::vector<uint8_t> TestImages::withOrientation(std::vector<uint8_t> jpeg, uint8_t orientation) {
  const std::vector<uint8_t> exif = {'E', 'x', 'i',         'f', 0, 0,    'I',  'I', 42, 0, 8,
                                     0,   0,   0,           1,   0, 0x12, 0x01, 3,   0,  1, 0,
                                     0,   0,   orientation, 0,   0, 0,    0,    0,   0,  0};
  // The table has 32 bytes, so the length is 34 and fits the low byte alone.
  std::vector<uint8_t> segment = {0xFF, 0xE1, 0, uint8_t(exif.size() + 2)};
  segment.insert(segment.end(), exif.begin(), exif.end());
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// The loops run over the size of a, so b must be at least as large. Alpha counts as a channel too.
int TestImages::worstDifference(const Bitmap& a, const Bitmap& b) {
  int worst = 0;
  for (uint32_t y = 0; y < a.height(); ++y)
    for (uint32_t x = 0; x < a.width(); ++x)
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(a.pixel(x, y)[c] - b.pixel(x, y)[c]));
  return worst;
}

int64_t statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    // The colon is part of the prefix, so a key cannot match a longer field name. atoll skips the
    // blanks before the number and stops at the unit behind it.
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  }
  return 0;
}

}  // namespace tw::media::test
