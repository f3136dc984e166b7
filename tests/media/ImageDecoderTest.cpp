/*
 * Builds JPEG, PNG and GIF files in memory, runs them through ImageDecoder and compares the
 * resulting RGBA bitmap or error code with values worked out by hand or by a second route. Row
 * builders feed spec, TestImages encodes the result, and the at helper reads pixels back for
 * comparison. The with...Size helpers patch the size fields of a finished file, so a header can
 * claim a picture its data does not hold. Memory limits are tested in two ways: by the error code
 * or chosen sample, and by measuring a forked child's peak through peakAddedKiB. Image contents
 * come from fixed formulas and a fixed seed, so a failure can be repeated.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "TestImages.h"
#include "media/ImageDecoder.h"
#include "media/ImageScaler.h"
#include "media/JpegDecoder.h"

namespace tw::media {
namespace {

using test::GifSpec;
using test::PngSpec;
using test::statusKiB;
using test::TestImages;

// Channels are int rather than uint8_t, so differences and EXPECT_NEAR work on signed values
// without wrapping.
struct Rgba {
  int r, g, b, a;
};

// Reads four consecutive bytes in the order R, G, B, A. The decoder's bitmaps hold premultiplied
// colour, so compare the result with premul values. There is no range check here: tests assert the
// bitmap's size before they call it.
Rgba at(const Bitmap& b, uint32_t x, uint32_t y) {
  const uint8_t* p = b.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Adding 127 before the division rounds to nearest: premul(200, 20) is (4000 + 127) / 255 = 16,
// where plain division gives 15. An alpha of 255 returns c unchanged and an alpha of 0 gives 0.
int premul(int c, int a) { return (c * a + 127) / 255; }

// ---------------------------------------------------------------------------------------- JPEG

TEST(JpegDecode, Quality100RoundTripStaysClose) {
  const Bitmap source = TestImages::gradient(64, 48);
  auto result = ImageDecoder::decode(TestImages::jpeg(source, 100));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.info.format, ImageFormat::kJpeg);
  ASSERT_EQ(result.bitmap.width(), 64u);
  ASSERT_EQ(result.bitmap.height(), 48u);
  // Two limits are kept: the worst single sample catches a local error, and the mean catches a
  // small shift spread over the whole picture. The mean counts alpha too, so it is taken over 64 *
  // 48 * 4 = 12288 samples.
  int worst = 0;
  double total = 0;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(source.pixel(x, y)[c] - result.bitmap.pixel(x, y)[c]);
        worst = std::max(worst, d);
        total += d;
      }
  EXPECT_LE(worst, 4);
  EXPECT_LT(total / (64 * 48 * 4), 1.0);
  EXPECT_EQ(at(result.bitmap, 10, 10).a, 255);
}

// The expected sizes follow from scales of n/8: a 1000 x 600 source gives 125n x 75n. For a target
// of 501 x 10, n = 4 gives a width of 500, one short, so n = 5 and 625 x 375 is expected. For 100
// x 100, n = 1 is wide enough but only 75 high, so n = 2.
TEST(JpegDecode, DctScalingGivesTheSmallestSizeAtLeastTheTarget) {
  const auto bytes = TestImages::jpeg(TestImages::gradient(1000, 600), 80);
  struct Case {
    uint32_t targetW, targetH, expectW, expectH;
  };
  const Case cases[] = {
      {0, 0, 1000, 600},       // no target: full size
      {125, 75, 125, 75},      // exactly 1/8
      {126, 75, 250, 150},     // one pixel more needs 2/8
      {80, 60, 125, 75},       // the thumbnail box
      {100, 100, 250, 150},    // the height decides
      {501, 10, 625, 375},     // 5/8
      {1000, 600, 1000, 600},  // the full size itself
      {4000, 10, 1000, 600},   // never above the full size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.targetW << "x" << c.targetH);
    DecodeOptions options;
    options.targetWidth = c.targetW;
    options.targetHeight = c.targetH;
    auto result = ImageDecoder::decode(bytes, options);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.bitmap.width(), c.expectW);
    EXPECT_EQ(result.bitmap.height(), c.expectH);
    EXPECT_EQ(result.info.width, 1000u);  // the header's size, not the decoded one
    // The 4000 x 10 case is left out here, because the decoder stops at full size and cannot reach
    // that width.
    if (c.targetW <= 1000 && c.targetH <= 600) {
      EXPECT_GE(result.bitmap.width(), c.targetW);
      EXPECT_GE(result.bitmap.height(), c.targetH);
    }
  }
}

TEST(JpegDecode, ProgressiveGreyAndCmykFiles) {
  // Two flat halves with one hard edge at column 12. The edge lies in the 8-pixel block of columns
  // 8 to 15, while the columns sampled below, 3 and 20, lie in the blocks on either side of it,
  // where the flat colour should survive compression.
  Bitmap source = *Bitmap::create(24, 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 24; ++x)
      if (x < 12)
        source.setPixel(x, y, 230, 30, 20, 255);
      else
        source.setPixel(x, y, 20, 40, 210, 255);
  struct Case {
    const char* name;
    test::JpegKind kind;
    Rgba left, right;
  };
  // The grey row expects the source's red channel, 230 and 20, in all three colours. A luma
  // conversion would give about 89 on the left and 53 on the right, so these numbers depend on how
  // the fixture makes its grey file.
  const Case cases[] = {
      {"progressive", test::JpegKind::kProgressive, {230, 30, 20, 255}, {20, 40, 210, 255}},
      {"grey", test::JpegKind::kGrey, {230, 230, 230, 255}, {20, 20, 20, 255}},
      {"adobe cmyk", test::JpegKind::kAdobeCmyk, {230, 30, 20, 255}, {20, 40, 210, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = TestImages::jpeg(source, c.kind);
    auto result = ImageDecoder::decode(bytes);
    ASSERT_TRUE(result.ok()) << int(result.error);
    ASSERT_EQ(result.bitmap.width(), 24u);
    // Columns 3 and 20 stand for the left and the right half; row 8 is the middle of the 16 rows.
    for (const auto& [x, want] : {std::pair{3u, c.left}, std::pair{20u, c.right}}) {
      const Rgba got = at(result.bitmap, x, 8);
      EXPECT_NEAR(got.r, want.r, 4);
      EXPECT_NEAR(got.g, want.g, 4);
      EXPECT_NEAR(got.b, want.b, 4);
      EXPECT_EQ(got.a, 255);
    }
    // Cut in half, each form is an error.
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    EXPECT_EQ(ImageDecoder::decode(cut).error, ImageError::kCorrupt);
  }
}

TEST(JpegDecode, ScaleChoiceRoundsScaledSidesUp) {
  // 9 px at 1/8 is 2 px (rounded up), so a target of 2 is met at 1/8.
  EXPECT_EQ(JpegDecoder::scaleNumeratorFor(9, 9, 2, 2), 1);
  // 9 px at 2/8 is 2.25, rounded up to 3, so 2 is enough for a target of 3. The target of 0 puts
  // no demand on that side.
  EXPECT_EQ(JpegDecoder::scaleNumeratorFor(9, 9, 3, 0), 2);
  // Rounding up does not let 7/8 pass here: 63 / 8 = 7.875 becomes 8, still below 9, so the full
  // size is needed.
  EXPECT_EQ(JpegDecoder::scaleNumeratorFor(9, 9, 0, 9), 8);
  // With no target on either side the answer is full size, even though a 1 px side would come out
  // as 1 px at 1/8 as well.
  EXPECT_EQ(JpegDecoder::scaleNumeratorFor(1, 1, 0, 0), 8);
}

// 64 px at 1/8 is exactly the 8 px target, so one output pixel stands for a whole 8 x 8 block. A
// flat source makes the right answer known without a second decoder; the tolerance of 3 covers the
// loss of the JPEG colour conversion and quantisation.
TEST(JpegDecode, ScaledDecodeKeepsTheColours) {
  auto source = *Bitmap::create(64, 64);
  source.fill(200, 40, 10, 255);
  DecodeOptions options;
  options.targetWidth = 8;
  options.targetHeight = 8;
  auto result = ImageDecoder::decode(TestImages::jpeg(source), options);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result.bitmap.width(), 8u);
  const Rgba p = at(result.bitmap, 4, 4);
  EXPECT_NEAR(p.r, 200, 3);
  EXPECT_NEAR(p.g, 40, 3);
  EXPECT_NEAR(p.b, 10, 3);
}

// ----------------------------------------------------------------------------------------- PNG

struct PngCase {
  const char* name;
  // The file to encode. The expect function below must follow the same formula as the row builder
  // used here, since nothing else ties the two together.
  PngSpec spec;
  // Expected premultiplied pixel, within `tolerance`.
  Rgba (*expect)(uint32_t x, uint32_t y);
  // Zero where 8-bit or smaller samples must come through exactly. One where premultiplying or
  // reducing 16 bits to 8 may round the other way.
  int tolerance;
};

// The rows are packed samples without PNG filter bytes, top row first and in display order even
// when interlaced is set. Palette and transparency table are left as PngSpec sets them, so a
// palette test has to fill them in afterwards.
PngSpec spec(uint32_t w, uint32_t h, int type, int depth, std::vector<uint8_t> rows,
             bool interlaced = false) {
  PngSpec s;
  s.width = w;
  s.height = h;
  s.colorType = type;
  s.bitDepth = depth;
  s.rows = std::move(rows);
  s.interlaced = interlaced;
  return s;
}

// Samples must stay below 256 or the casts wrap and the expected values no longer match. At 6 x 5
// the largest are 5 * 40 = 200 for red and (5 + 4) * 20 = 180 for alpha; a width of 8 would
// already reach 280. Pixel (0, 0) has alpha 0, so the fully transparent case is covered too.
std::vector<uint8_t> rgbaRows(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      rows.insert(rows.end(), {uint8_t(x * 40), uint8_t(y * 40), 200, uint8_t((x + y) * 20)});
  return rows;
}

// The factor of 20 keeps sides of up to 13 pixels free of wrapping (12 * 20 = 240). The largest
// use here is 9 x 11, which reaches 200.
std::vector<uint8_t> rgbRows(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) rows.insert(rows.end(), {uint8_t(x * 20), uint8_t(y * 20), 7});
  return rows;
}

// 16-bit samples: high byte v, low byte 0x80, so scaling to 8 bits gives v or v + 1.
std::vector<uint8_t> rgb16Rows(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      rows.insert(rows.end(), {uint8_t(x * 30), 0x80, uint8_t(y * 30), 0x80, 9, 0x80});
  return rows;
}

// The top row has alpha 0 and so must come out black. The largest values at 4 x 3 are 150 for grey
// and 120 for alpha, given as high bytes with a low byte of 0.
std::vector<uint8_t> greyAlpha16Rows(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rows;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      rows.insert(rows.end(), {uint8_t(x * 50), 0, uint8_t(y * 60), 0});
  return rows;
}

// PNG packs the leftmost pixel into the highest bit, so 0xAA starts with a white pixel and 0x55
// with a black one. That matches the (x + y) % 2 rule in the case table.
std::vector<uint8_t> grey1Rows() {
  // 8 x 2, one bit a pixel: 10101010 then 01010101.
  return {0xAA, 0x55};
}

// 0x1B is 00 01 10 11 in binary, leftmost pixel first. Widening two bits to eight multiplies by
// 85, which takes 3 to 255.
std::vector<uint8_t> grey2Rows() {
  // 4 x 1, two bits a pixel: values 0, 1, 2, 3.
  return {0x1B};
}

std::vector<uint8_t> paletteRows() {
  // 3 x 2, indexes 0 1 2 / 2 1 0.
  return {0, 1, 2, 2, 1, 0};
}

// The lambdas capture nothing, which is what allows them to convert to the plain function pointer
// in PngCase.
const PngCase kPngCases[] = {
    {"rgba8 premultiplied", spec(6, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgbaRows(6, 5)),
     [](uint32_t x, uint32_t y) {
       // Example: pixel (1, 0) has alpha 20, so red 40 becomes premul(40, 20) = 3 and blue 200
       // becomes 16.
       const int a = int((x + y) * 20);
       return Rgba{premul(int(x * 40), a), premul(int(y * 40), a), premul(200, a), a};
     },
     1},
    {"rgb8", spec(5, 4, PNG_COLOR_TYPE_RGB, 8, rgbRows(5, 4)),
     [](uint32_t x, uint32_t y) {
       return Rgba{int(x * 20), int(y * 20), 7, 255};
     },
     0},
    {"rgb8 interlaced", spec(9, 11, PNG_COLOR_TYPE_RGB, 8, rgbRows(9, 11), true),
     [](uint32_t x, uint32_t y) {
       return Rgba{int(x * 20), int(y * 20), 7, 255};
     },
     0},
    {"rgb16", spec(5, 4, PNG_COLOR_TYPE_RGB, 16, rgb16Rows(5, 4)),
     [](uint32_t x, uint32_t y) {
       return Rgba{int(x * 30), int(y * 30), 9, 255};
     },
     1},
    {"grey+alpha16", spec(4, 3, PNG_COLOR_TYPE_GRAY_ALPHA, 16, greyAlpha16Rows(4, 3)),
     [](uint32_t x, uint32_t y) {
       const int g = premul(int(x * 50), int(y * 60));
       return Rgba{g, g, g, int(y * 60)};
     },
     1},
    {"grey1", spec(8, 2, PNG_COLOR_TYPE_GRAY, 1, grey1Rows()),
     [](uint32_t x, uint32_t y) {
       const int v = ((x + y) % 2 == 0) ? 255 : 0;
       return Rgba{v, v, v, 255};
     },
     0},
    {"grey2", spec(4, 1, PNG_COLOR_TYPE_GRAY, 2, grey2Rows()),
     [](uint32_t x, uint32_t) {
       const int v = int(x) * 85;
       return Rgba{v, v, v, 255};
     },
     0},
};

TEST(PngDecode, EveryColourTypeEndsAsPremultipliedRgba) {
  for (const auto& c : kPngCases) {
    SCOPED_TRACE(c.name);
    auto result = ImageDecoder::decode(TestImages::png(c.spec));
    ASSERT_TRUE(result.ok()) << int(result.error);
    // The sizes are asserted before the loop, since at would otherwise read outside a bitmap that
    // came out too small.
    ASSERT_EQ(result.bitmap.width(), c.spec.width);
    ASSERT_EQ(result.bitmap.height(), c.spec.height);
    for (uint32_t y = 0; y < c.spec.height; ++y)
      for (uint32_t x = 0; x < c.spec.width; ++x) {
        const Rgba want = c.expect(x, y);
        const Rgba got = at(result.bitmap, x, y);
        SCOPED_TRACE(::testing::Message() << "pixel " << x << "," << y);
        EXPECT_NEAR(got.r, want.r, c.tolerance);
        EXPECT_NEAR(got.g, want.g, c.tolerance);
        EXPECT_NEAR(got.b, want.b, c.tolerance);
        EXPECT_NEAR(got.a, want.a, c.tolerance);
      }
  }
}

TEST(PngDecode, PaletteWithTransparencyTable) {
  // Index 1 is pure green with alpha 128, and premultiplying gives (255 * 128 + 127) / 255 = 128.
  // That is why green and alpha are equal in the checks below.
  PngSpec s = spec(3, 2, PNG_COLOR_TYPE_PALETTE, 8, paletteRows());
  s.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  s.trns = {0, 128};  // the blue entry has no alpha: opaque
  auto result = ImageDecoder::decode(TestImages::png(s));
  ASSERT_TRUE(result.ok());
  const Rgba clear = at(result.bitmap, 0, 0);
  EXPECT_EQ(clear.a, 0);
  EXPECT_EQ(clear.r, 0);  // premultiplied: no colour left under alpha 0
  const Rgba half = at(result.bitmap, 1, 0);
  EXPECT_EQ(half.a, 128);
  EXPECT_EQ(half.g, 128);
  EXPECT_EQ(half.r, 0);
  const Rgba blue = at(result.bitmap, 2, 0);
  EXPECT_EQ(blue.b, 255);
  EXPECT_EQ(blue.a, 255);
  EXPECT_EQ(at(result.bitmap, 0, 1).b, 255);
}

// ----------------------------------------------------------------------------------------- GIF

GifSpec framedGif() {
  // A 4 x 3 frame at (2, 1) on an 8 x 6 screen; index 1 is transparent.
  GifSpec s;
  s.screenWidth = 8;
  s.screenHeight = 6;
  s.left = 2;
  s.top = 1;
  s.width = 4;
  s.height = 3;
  // Entries 0 to 3 are red, green, blue and white. Making green the transparent one lets the
  // checks notice a decoder that sets alpha to 0 but leaves the colour in place.
  s.colors = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  s.transparentIndex = 1;
  s.indexes = {0, 1, 2, 3,  //
               1, 1, 0, 0,  //
               2, 2, 2, 1};
  return s;
}

// Screen coordinates are frame coordinates plus (2, 1): screen (4, 2) is frame column 2, row 1,
// whose index 0 is red. The function returns void because the ASSERT macros need it, and a failed
// one leaves only this function, not the calling test.
void expectFramedGif(const Bitmap& b) {
  ASSERT_EQ(b.width(), 8u);
  ASSERT_EQ(b.height(), 6u);
  EXPECT_EQ(at(b, 0, 0).a, 0);  // outside the frame
  EXPECT_EQ(at(b, 7, 5).a, 0);
  const Rgba red = at(b, 2, 1);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.a, 255);
  EXPECT_EQ(at(b, 3, 1).a, 0);  // the transparent index
  EXPECT_EQ(at(b, 3, 1).g, 0);
  EXPECT_EQ(at(b, 4, 1).b, 255);
  EXPECT_EQ(at(b, 5, 1).r, 255);
  EXPECT_EQ(at(b, 5, 1).g, 255);
  EXPECT_EQ(at(b, 2, 2).a, 0);
  EXPECT_EQ(at(b, 4, 2).r, 255);
  EXPECT_EQ(at(b, 2, 3).b, 255);
  EXPECT_EQ(at(b, 5, 3).a, 0);
}

// The picture must be the same however the file stores it. With three rows, the interlaced file
// holds them in the order 0, 2, 1, so rows 1 and 2 would swap if they were taken in file order.
TEST(GifDecode, FirstFrameAtItsPlaceWithTransparentIndex) {
  struct Case {
    const char* name;
    bool local, interlaced;
    int extraFrames;
  };
  const Case cases[] = {{"global table", false, false, 0},
                        {"local table", true, false, 0},
                        {"interlaced", false, true, 0},
                        {"later frames ignored", false, false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifSpec s = framedGif();
    s.localColorMap = c.local;
    s.interlaced = c.interlaced;
    s.extraFrames = c.extraFrames;
    auto result = ImageDecoder::decode(TestImages::gif(s));
    ASSERT_TRUE(result.ok()) << int(result.error);
    EXPECT_EQ(result.info.format, ImageFormat::kGif);
    expectFramedGif(result.bitmap);
  }
}

// A height of 10 brings all four GIF passes into play: rows 0 and 8, then 4, then 2 and 6, then 1,
// 3, 5, 7 and 9. Each row has an index of its own, and red is ten times the index, so a misplaced
// row shows which one it was.
TEST(GifDecode, InterlacedRowsLandInDisplayOrder) {
  GifSpec s;
  s.screenWidth = 1;
  s.screenHeight = 10;
  s.width = 1;
  s.height = 10;
  s.interlaced = true;
  // Cleared first so that entry i of the table is the colour added for i, whatever a new GifSpec
  // starts with. Sixteen entries are added because GIF colour tables have a power of two as their
  // size.
  s.colors.clear();
  for (int i = 0; i < 16; ++i) s.colors.insert(s.colors.end(), {uint8_t(i * 10), 0, 0});
  for (int y = 0; y < 10; ++y) s.indexes.push_back(uint8_t(y));
  auto result = ImageDecoder::decode(TestImages::gif(s));
  ASSERT_TRUE(result.ok());
  for (uint32_t y = 0; y < 10; ++y) EXPECT_EQ(at(result.bitmap, 0, y).r, int(y * 10)) << y;
}

// ----------------------------------------------------------------------- budget and bad input

std::vector<uint8_t> withJpegSize(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h) {
  // The markers matched are the frame headers for baseline, extended, progressive and the two
  // arithmetic forms. After the two marker bytes come a 2-byte length and a 1-byte precision,
  // which puts the height at i + 5 and the width at i + 7, high byte first. The bound i + 8 < size
  // keeps the last write inside the vector.
  for (size_t i = 2; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2 ||
                            jpeg[i + 1] == 0xC9 || jpeg[i + 1] == 0xCA)) {
      jpeg[i + 5] = uint8_t(h >> 8);
      jpeg[i + 6] = uint8_t(h);
      jpeg[i + 7] = uint8_t(w >> 8);
      jpeg[i + 8] = uint8_t(w);
      return jpeg;
    }
  // Reported as a failure because an unpatched file would decode normally and the caller's size
  // checks would then mislead.
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// Relies on IHDR being the first chunk: 8 signature bytes and a 4-byte length put its type at 12,
// the width at 16 and the height at 20, both high byte first. The CRC covers the type and 13 data
// bytes, 17 in all from offset 12, and is stored at 29. The vector must therefore hold at least 33
// bytes.
std::vector<uint8_t> withPngSize(std::vector<uint8_t> png, uint32_t w, uint32_t h) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = uint8_t(w >> (24 - 8 * i));
    png[20 + i] = uint8_t(h >> (24 - 8 * i));
  }
  // Keep the IHDR CRC right so that only the size can be the reason for refusing.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = uint8_t(crc >> (24 - 8 * i));
  return png;
}

// The screen size follows the 6-byte signature and, unlike in PNG and JPEG, is stored low byte
// first. Only the screen grows; the frame keeps its own size.
std::vector<uint8_t> withGifSize(std::vector<uint8_t> gif, uint16_t w, uint16_t h) {
  gif[6] = uint8_t(w);
  gif[7] = uint8_t(w >> 8);
  gif[8] = uint8_t(h);
  gif[9] = uint8_t(h >> 8);
  return gif;
}

// Incompressible pixels, so that the image data is nearly all of the file.
std::vector<uint8_t> noiseRows(uint32_t w, uint32_t h, int channels) {
  std::vector<uint8_t> rows(size_t{w} * h * channels);
  // A linear congruential generator with a fixed seed. The top byte is used because the low bits
  // of such a generator repeat after short periods and would compress well.
  uint32_t state = 12345;
  for (auto& v : rows) {
    state = state * 1664525u + 1013904223u;
    v = uint8_t(state >> 24);
  }
  return rows;
}

std::vector<uint8_t> tinyPng() {
  return TestImages::png(spec(5, 4, PNG_COLOR_TYPE_RGB, 8, rgbRows(5, 4)));
}

// Uses default options, so the refusals come from the standard budget. The info must still carry
// the claimed size although no bitmap is made. The 2^31-1 case has about 4.6 * 10^18 pixels, so a
// count held in 32 bits would wrap and could slip under the budget.
TEST(ImageDecode, HeaderClaimingHugeSizeIsRefusedBeforeDecoding) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t pixels;
  };
  const Case cases[] = {
      {"jpeg 65000 x 65000",
       withJpegSize(TestImages::jpeg(TestImages::gradient(16, 16)), 65000, 65000),
       65000ull * 65000},
      {"png 60000 x 60000", withPngSize(tinyPng(), 60000, 60000), 3'600'000'000ull},
      {"png 2^31-1 x 2^31-1", withPngSize(tinyPng(), 0x7FFFFFFF, 0x7FFFFFFF),
       0x7FFFFFFFull * 0x7FFFFFFF},
      {"gif 65535 x 65535", withGifSize(TestImages::gif(framedGif()), 65535, 65535),
       65535ull * 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = ImageDecoder::decode(c.bytes);
    EXPECT_EQ(result.error, ImageError::kTooLarge);
    EXPECT_EQ(result.info.pixels(), c.pixels);
    EXPECT_TRUE(result.bitmap.empty());
  }
}

TEST(ImageDecode, BudgetIsInclusiveAndAppliesToEveryFormat) {
  const std::vector<uint8_t> images[] = {TestImages::jpeg(TestImages::gradient(5, 4)), tinyPng(),
                                         TestImages::gif(framedGif())};
  for (const auto& bytes : images) {
    const uint64_t pixels = ImageDecoder::decode(bytes).info.pixels();
    // Also guards the subtraction below: with a count of 0, pixels - 1 would wrap to the largest
    // 64-bit value. The GIF counts its 8 x 6 screen, 48 pixels, so it passes at 48 and is refused
    // at 47.
    ASSERT_GT(pixels, 0u);
    DecodeOptions options;
    options.maxPixels = pixels;
    EXPECT_TRUE(ImageDecoder::decode(bytes, options).ok());
    options.maxPixels = pixels - 1;
    EXPECT_EQ(ImageDecoder::decode(bytes, options).error, ImageError::kTooLarge);
  }
}

// The resident memory `work` adds at its peak, measured in a child process of its own so that
// nothing else the tests did counts; the child also reports what `work` returned.
std::pair<int64_t, int> peakAddedKiB(const std::function<int()>& work) {
  // Returns the added peak in KiB and the value of work, or -1 as the peak if the measurement
  // failed. Callers check for a peak of at least 0, since -1 would otherwise pass any upper limit.
  int fds[2];
  if (::pipe(fds) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Taken in the child after the fork, so that memory inherited from the test process is
    // subtracted.
    const int64_t before = statusKiB("VmRSS");
    const int value = work();
    // VmHWM is the high-water mark, so memory that work has already released still counts. The
    // child then leaves through _exit, which skips exit handlers and the flushing of stdio buffers
    // copied from the parent.
    const int64_t report[2] = {statusKiB("VmHWM") - before, value};
    (void)!::write(fds[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  int64_t report[2] = {-1, -1};
  // The parent has closed its own write end, so a child that dies before reporting makes this read
  // return 0 instead of waiting for ever.
  if (::read(fds[0], report, sizeof report) != sizeof report) report[0] = -1;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return {report[0], int(report[1])};
}

// A few hundred bytes whose frame header claims a huge picture, in the forms that make the
// library keep every coefficient: refused within the working memory, before it is taken.
TEST(JpegDecode, MultiScanFileClaimingAHugeFrameIsRefusedWithinTheWorkingMemory) {
  struct Case {
    const char* name;
    test::JpegKind kind;
  } cases[] = {
      {"progressive", test::JpegKind::kProgressive},
      {"progressive grey", test::JpegKind::kProgressiveGrey},
      {"arithmetic progressive", test::JpegKind::kArithmeticProgressive},
      {"component per scan", test::JpegKind::kMultiScan},
  };
  const auto small = TestImages::gradient(16, 16);
  for (const auto& c : cases) {
    for (uint16_t side : {16000, 30000, 65500}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(side));
      const auto bytes = withJpegSize(TestImages::jpeg(small, c.kind), side, side);
      EXPECT_LT(bytes.size(), 1000u);
      DecodeOptions options;
      // Lifts the pixel budget above the largest case, 65500 x 65500, so the error can come only
      // from the working memory limit.
      options.maxPixels = 65535ull * 65535;
      // 10 MiB. Coefficients take two bytes each, so at 16000 x 16000 a single component alone
      // needs 512 MB.
      options.maxWorkingMemory = 10u << 20;
      auto [peakKiB, error] = peakAddedKiB(
          [&] { return int(ImageDecoder::decodeScaled(bytes, 2804, 2804, options).error); });
      EXPECT_EQ(error, int(ImageError::kTooLarge));
      EXPECT_GE(peakKiB, 0);
      // The ceiling lies well above the 10 MiB limit to leave room for other allocations, yet far
      // below what the claimed frame would need.
      EXPECT_LT(peakKiB, 48 * 1024);
      // The same file at its real size is decoded under the same limit.
      EXPECT_TRUE(ImageDecoder::decode(TestImages::jpeg(small, c.kind), options).ok());
    }
  }
}

// Coefficients beyond the working memory are kept in a temporary file, a window of rows of
// each in memory: the picture comes out the same, unless not even the windows fit.
TEST(JpegDecode, CoefficientsBeyondTheWorkingMemoryGoThroughAFile) {
  // 512 x 512 in 4:2:0: 768 KB of coefficients.
  const auto bytes = TestImages::jpeg(TestImages::gradient(512, 512), test::JpegKind::kProgressive);
  const auto inMemory = ImageDecoder::decode(bytes);
  const auto scaledInMemory = ImageDecoder::decodeScaled(bytes, 100, 100);
  ASSERT_TRUE(inMemory.ok() && scaledInMemory.ok());
  DecodeOptions options;
  // 512 KiB is less than the 768 KiB of coefficients, so they cannot all stay in memory, but it is
  // enough for the windows.
  options.maxWorkingMemory = 512u << 10;
  auto throughFile = ImageDecoder::decode(bytes, options);
  ASSERT_TRUE(throughFile.ok()) << int(throughFile.error);
  EXPECT_EQ(TestImages::worstDifference(throughFile.bitmap, inMemory.bitmap), 0);
  // The scaled route is checked as well. 1/8 of 512 is 64, too small for 100, so it should decode
  // at 2/8, 128 x 128, and shrink from there.
  auto scaled = ImageDecoder::decodeScaled(bytes, 100, 100, options);
  ASSERT_TRUE(scaled.ok());
  EXPECT_EQ(TestImages::worstDifference(scaled.bitmap, scaledInMemory.bitmap), 0);
  // Cut short, it is still an error, not a grey picture.
  const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
  EXPECT_EQ(ImageDecoder::decode(cut, options).error, ImageError::kCorrupt);
  // Windows of the rows the decoder walks at once do not fit.
  options.maxWorkingMemory = 64u << 10;
  EXPECT_EQ(ImageDecoder::decode(bytes, options).error, ImageError::kTooLarge);
  // A single-scan file keeps no coefficients: a tiny limit does not refuse it.
  options.maxWorkingMemory = 1;
  EXPECT_TRUE(ImageDecoder::decode(TestImages::jpeg(TestImages::gradient(64, 64)), options).ok());
}

// A 3000 x 3000 progressive photo (27 MB of coefficients) shown at 300 x 300 within 4 MB of
// working memory: measured in a child, the peak stays near the limit.
TEST(JpegDecode, AProgressivePhotoIsDecodedWithinTheWorkingMemory) {
  const auto bytes =
      TestImages::jpeg(TestImages::gradient(3000, 3000), test::JpegKind::kProgressive);
  DecodeOptions options;
  options.maxWorkingMemory = 4u << 20;
  // 3000 px at 1/8 is 375, enough for 300, so no full-size bitmap is needed; one would take 36 MB
  // by itself.
  auto [peakKiB, error] =
      peakAddedKiB([&] { return int(ImageDecoder::decodeScaled(bytes, 300, 300, options).error); });
  EXPECT_EQ(error, int(ImageError::kNone));
  EXPECT_GE(peakKiB, 0);
  // The 12 MiB ceiling is under half of the 27 MB of coefficients, so keeping them all in memory
  // would fail here.
  EXPECT_LT(peakKiB, 12 * 1024);
}

// The budget covers the frame as well as the screen: the screen has 4 pixels, the frame 4 * 3 =
// 12, so 11 refuses and 12 accepts.
TEST(ImageDecode, GifFrameLargerThanBudgetIsRefusedEvenOnASmallScreen) {
  GifSpec s = framedGif();
  s.screenWidth = 2;
  s.screenHeight = 2;
  DecodeOptions options;
  options.maxPixels = 11;  // the screen fits, the 4 x 3 frame does not
  EXPECT_EQ(ImageDecoder::decode(TestImages::gif(s), options).error, ImageError::kTooLarge);
  options.maxPixels = 12;
  auto result = ImageDecoder::decode(TestImages::gif(s), options);
  ASSERT_TRUE(result.ok());
  // The frame starts at column 2 of a screen two columns wide, so none of it is visible. The test
  // therefore checks the size and no pixel.
  EXPECT_EQ(result.bitmap.width(), 2u);  // clipped to the screen
}

// The PNG rows are noise, so nearly the whole file is image data and the cuts from 0.3 up fall
// inside it. Only failure and an empty bitmap are required, not a certain error code, as an early
// cut may fall in the headers.
TEST(ImageDecode, TruncatedDataIsAnError) {
  const std::vector<uint8_t> images[] = {
      TestImages::jpeg(TestImages::gradient(40, 30)),
      TestImages::png(spec(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8, noiseRows(40, 30, 4))),
      TestImages::png(spec(40, 30, PNG_COLOR_TYPE_RGB, 8, noiseRows(40, 30, 3), true)),
  };
  for (const auto& full : images) {
    ASSERT_TRUE(ImageDecoder::decode(full).ok());
    for (double fraction : {0.05, 0.3, 0.6, 0.9}) {
      SCOPED_TRACE(fraction);
      const std::vector<uint8_t> cut(full.begin(), full.begin() + size_t(full.size() * fraction));
      const auto result = ImageDecoder::decode(cut);
      EXPECT_FALSE(result.ok());
      EXPECT_TRUE(result.bitmap.empty());
    }
  }
  // A JPEG without its final EOI marker.
  auto jpeg = TestImages::jpeg(TestImages::gradient(40, 30));
  ASSERT_GT(jpeg.size(), 2u);
  // All the picture data is still there and only the two marker bytes are gone, yet a file without
  // its end must count as cut.
  jpeg.erase(jpeg.end() - 2, jpeg.end());
  EXPECT_EQ(ImageDecoder::decode(jpeg).error, ImageError::kCorrupt);
}

TEST(ImageDecode, TruncatedGifIsAnError) {
  GifSpec s;
  s.screenWidth = s.width = 40;
  s.screenHeight = s.height = 30;
  for (int i = 0; i < 256; ++i) s.colors.insert(s.colors.end(), {uint8_t(i), uint8_t(i), 0});
  // 37 is odd, so i * 37 runs through all 256 indexes before it repeats. This keeps the LZW data
  // long enough for the later cuts to land inside it, while the cut at 0.01 ends no later than the
  // 768-byte colour table.
  for (int i = 0; i < 1200; ++i) s.indexes.push_back(uint8_t((i * 37) % 256));
  const auto full = TestImages::gif(s);
  ASSERT_TRUE(ImageDecoder::decode(full).ok());
  for (double fraction : {0.01, 0.3, 0.6, 0.9}) {
    SCOPED_TRACE(fraction);
    const std::vector<uint8_t> cut(full.begin(), full.begin() + size_t(full.size() * fraction));
    EXPECT_FALSE(ImageDecoder::decode(cut).ok());
  }
}

// Each input keeps a valid signature, so the format is recognised and the expected error is
// kCorrupt, not kUnknownFormat.
TEST(ImageDecode, CorruptDataIsAnError) {
  auto png = tinyPng();
  // IEND takes the last 12 bytes and the IDAT CRC the 4 before them, so 20 from the end is still
  // chunk data.
  png[png.size() - 20] ^= 0xFF;  // inside IDAT: its CRC no longer matches
  auto jpegBadTable = TestImages::jpeg(TestImages::gradient(8, 8));
  // After the DB marker and its 2-byte length comes a byte with the precision in the high half and
  // the table number in the low half. JPEG allows table numbers 0 to 3 only.
  for (size_t i = 2; i + 4 < jpegBadTable.size(); ++i)
    if (jpegBadTable[i] == 0xFF && jpegBadTable[i + 1] == 0xDB) {
      jpegBadTable[i + 4] = 0x0F;  // quantisation table number 15
      break;
    }
  auto gifBadCodeSize = TestImages::gif(framedGif());
  // The LZW minimum code size follows the 10-byte image descriptor; 12 is out of range.
  for (size_t i = 13; i + 10 < gifBadCodeSize.size(); ++i)
    if (gifBadCodeSize[i] == 0x2C) {
      gifBadCodeSize[i + 10] = 12;
      break;
    }
  std::vector<uint8_t> pngJunk = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  pngJunk.resize(200, 0x41);
  // A 1 x 1 screen with no colour table, followed at once by the trailer 0x3B: well formed as far
  // as it goes, but with no image to show.
  std::vector<uint8_t> gifNoImage = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
  const std::vector<uint8_t> cases[] = {png, jpegBadTable, gifBadCodeSize, pngJunk, gifNoImage};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ImageDecoder::decode(cases[i]).error, ImageError::kCorrupt);
  }
}

// ------------------------------------------------------------------------------ decodeScaled

TEST(ImageDecodeScaled, MatchesFullDecodeThenScale) {
  GifSpec gif;
  gif.screenWidth = gif.width = 40;
  gif.screenHeight = gif.height = 30;
  for (int i = 0; i < 256; ++i)
    gif.colors.insert(gif.colors.end(), {uint8_t(i), uint8_t(255 - i), 9});
  for (int i = 0; i < 1200; ++i) gif.indexes.push_back(uint8_t((i * 37) % 256));
  gif.transparentIndex = 5;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t width, height;
    // For 80 x 60 out of 400 x 300, 1/8 gives only 50 px, so the decoder starts from 2/8, 100 x
    // 75, and not from the full picture the reference uses.
    int tolerance;  // JPEG takes the DCT-scaled route, so it is only close
  };
  const Case cases[] = {
      {"png rows", TestImages::png(spec(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8, noiseRows(40, 30, 4))),
       7, 5, 0},
      // Larger than every sparser sample, so all passes are read.
      {"png interlaced",
       TestImages::png(spec(40, 30, PNG_COLOR_TYPE_RGB, 8, noiseRows(40, 30, 3), true)), 21, 16, 0},
      {"png grown", TestImages::png(spec(4, 3, PNG_COLOR_TYPE_RGB, 8, rgbRows(4, 3))), 9, 7, 0},
      {"gif", TestImages::gif(gif), 13, 10, 0},
      {"jpeg", TestImages::jpeg(TestImages::gradient(400, 300)), 80, 60, 3},
      {"jpeg non-uniform", TestImages::jpeg(TestImages::gradient(400, 300)), 77, 31, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto full = ImageDecoder::decode(c.bytes);
    ASSERT_TRUE(full.ok());
    auto expected = ImageScaler::scale(full.bitmap, c.width, c.height);
    ASSERT_TRUE(expected);
    auto result = ImageDecoder::decodeScaled(c.bytes, c.width, c.height);
    ASSERT_TRUE(result.ok()) << int(result.error);
    ASSERT_EQ(result.bitmap.width(), c.width);
    ASSERT_EQ(result.bitmap.height(), c.height);
    // The info keeps the size of the source picture, not that of the scaled result.
    EXPECT_EQ(result.info.width, full.info.width);
    EXPECT_LE(TestImages::worstDifference(result.bitmap, *expected), c.tolerance);
  }
}

// Every `step`-th pixel of `full` on each side, from the first.
Bitmap sampleOf(const Bitmap& full, uint32_t step) {
  // The sizes round up because the first pixel is always taken: 40 x 30 with step 8 gives 5 x 4,
  // from columns 0, 8, 16, 24 and 32.
  auto sample = Bitmap::create((full.width() + step - 1) / step, (full.height() + step - 1) / step);
  for (uint32_t y = 0; y < sample->height(); ++y)
    for (uint32_t x = 0; x < sample->width(); ++x)
      std::memcpy(sample->pixel(x, y), full.pixel(x * step, y * step), 4);
  return std::move(*sample);
}

// Stopping after Adam7 pass 1, 3, 5 or 7 leaves every 8th, 4th, 2nd or single pixel, here 5 x 4,
// 10 x 8, 20 x 15 or 40 x 30. A target of 11 x 8 is one column too wide for 10 x 8, so it needs
// step 2.
TEST(ImageDecodeScaled, InterlacedPngIsAveragedFromTheSparsestSampleThatReachesTheSize) {
  const auto png =
      TestImages::png(spec(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8, noiseRows(40, 30, 4), true));
  const auto full = ImageDecoder::decode(png);
  ASSERT_TRUE(full.ok());
  struct Case {
    uint32_t width, height;
    // The limit counts 4 bytes for each pixel of the sample. For 21 x 15, 1200 bytes allow the 20
    // x 15 sample although it is one column short; 1199 drop to 10 x 8, and 79 do not even hold 5
    // x 4.
    uint64_t workingMemory;  // 0: unbounded
    uint32_t step;           // 0: refused
  } cases[] = {
      {5, 4, 0, 8},
      {3, 2, 0, 8},
      {6, 4, 0, 4},
      {10, 8, 0, 4},
      {11, 8, 0, 2},
      {20, 15, 0, 2},
      {21, 15, 0, 1},
      {30, 30, 0, 1},
      // Within less working memory, a sparser sample; none at all below the sparsest.
      {21, 15, 20 * 15 * 4, 2},
      {21, 15, 20 * 15 * 4 - 1, 4},
      {21, 15, 5 * 4 * 4, 8},
      {21, 15, 5 * 4 * 4 - 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                 std::to_string(c.workingMemory));
    DecodeOptions options;
    options.maxWorkingMemory = c.workingMemory;
    auto result = ImageDecoder::decodeScaled(png, c.width, c.height, options);
    if (c.step == 0) {
      EXPECT_EQ(result.error, ImageError::kTooLarge);
      continue;
    }
    ASSERT_TRUE(result.ok()) << int(result.error);
    // The expected picture is built from the full decode, sampled and then scaled, so a difference
    // of 0 also proves which step was used.
    auto expected = ImageScaler::scale(sampleOf(full.bitmap, c.step), c.width, c.height);
    ASSERT_TRUE(expected);
    EXPECT_EQ(TestImages::worstDifference(result.bitmap, *expected), 0);
  }
  // Cut inside a pass that is read: an error.
  const std::vector<uint8_t> cut(png.begin(), png.begin() + png.size() / 3);
  // Passes 1 to 5 hold a quarter of the pixels, so a cut at one third falls roughly in pass 6.
  // That pass is read only because 21 x 15 is larger than the 20 x 15 sample.
  EXPECT_EQ(ImageDecoder::decodeScaled(cut, 21, 15).error, ImageError::kCorrupt);
}

TEST(ImageDecodeScaled, KeepsTheBudgetAndTheErrors) {
  const auto png = TestImages::png(spec(40, 30, PNG_COLOR_TYPE_RGB_ALPHA, 8, noiseRows(40, 30, 4)));
  const auto jpeg = TestImages::jpeg(TestImages::gradient(40, 30));
  EXPECT_EQ(ImageDecoder::decodeScaled(png, 0, 5).error, ImageError::kInvalidArgument);
  DecodeOptions small;
  // One below the source's 40 * 30 = 1200 pixels. The budget applies to the source, so the small 4
  // x 3 output does not help.
  small.maxPixels = 1199;
  EXPECT_EQ(ImageDecoder::decodeScaled(png, 4, 3, small).error, ImageError::kTooLarge);
  EXPECT_EQ(ImageDecoder::decodeScaled(jpeg, 4, 3, small).error, ImageError::kTooLarge);
  for (const auto* full : {&png, &jpeg}) {
    const std::vector<uint8_t> cut(full->begin(), full->begin() + full->size() * 6 / 10);
    auto result = ImageDecoder::decodeScaled(cut, 4, 3);
    EXPECT_EQ(result.error, ImageError::kCorrupt);
    EXPECT_TRUE(result.bitmap.empty());
  }
  EXPECT_EQ(ImageDecoder::decodeFileScaled("/nonexistent/tw-media/x.jpg", 4, 3).error,
            ImageError::kIo);
}

TEST(ImageDecode, UnknownFormatAndMissingFile) {
  const std::string text = "just some text, not a picture";
  EXPECT_EQ(
      ImageDecoder::decode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
          .error,
      ImageError::kUnknownFormat);
  // Empty input has no signature to recognise, so it counts as an unknown format and not as a
  // corrupt file.
  EXPECT_EQ(ImageDecoder::decode(std::span<const uint8_t>()).error, ImageError::kUnknownFormat);
  EXPECT_EQ(ImageDecoder::decodeFile("/nonexistent/tw-media/x.png").error, ImageError::kIo);
}

TEST(ImageDecode, FromFileByContentNotName) {
  // The process id in the name keeps test runs that share the temporary directory apart. The .gif
  // ending is wrong on purpose, as the content is PNG.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tw_media_decode_" + std::to_string(::getpid()) + ".gif");
  const auto bytes = tinyPng();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // decodeFile opens the path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto result = ImageDecoder::decodeFile(path);
  // Removed before the assertions, since a failing ASSERT_TRUE would return and leave the file
  // behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.info.format, ImageFormat::kPng);
  // Column 4 of rgbRows has red 4 * 20 = 80, which shows that the pixels were decoded and not just
  // the header.
  EXPECT_EQ(at(result.bitmap, 4, 3).r, 80);
}

}  // namespace
}  // namespace tw::media
