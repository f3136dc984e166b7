/*
 * Checks scaling, turning and cropping on bitmaps small or regular enough that the right pixels
 * can be worked out independently. Scaling is held to area averaging in three ways: short grey
 * lines with hand-computed results, the mean of each channel before and after, and a slow
 * reference integral compared pixel by pixel. Small helpers flatten a bitmap to its red values or
 * to one channel's mean, so that a whole result can be compared at once. Turning uses numbered
 * pixels, and cropping compares against the source at shifted coordinates. Refused input is
 * expected as an empty result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "TestImages.h"
#include "media/ImageScaler.h"

namespace tw::media {
namespace {

// The values as one row, or as one column when `vertical`.
Bitmap greyLine(const std::vector<uint8_t>& values, bool vertical) {
  const auto n = static_cast<uint32_t>(values.size());
  Bitmap b = *Bitmap::create(vertical ? 1 : n, vertical ? n : 1);
  for (uint32_t i = 0; i < n; ++i)
    b.setPixel(vertical ? 0 : i, vertical ? i : 0, values[i], values[i], values[i], 255);
  return b;
}

// Values come out row by row, so a one-row and a one-column bitmap with the same greys give the
// same list. The line tests rely on this to share one expectation between both directions.
std::vector<int> reds(const Bitmap& b) {
  std::vector<int> out;
  for (uint32_t y = 0; y < b.height(); ++y)
    for (uint32_t x = 0; x < b.width(); ++x) out.push_back(b.pixel(x, y)[0]);
  return out;
}

double meanOf(const Bitmap& b, int channel) {
  double sum = 0;
  for (uint32_t y = 0; y < b.height(); ++y)
    for (uint32_t x = 0; x < b.width(); ++x) sum += b.pixel(x, y)[channel];
  // The width is widened first so that the pixel count is multiplied in double, not in 32 bits.
  return sum / (double(b.width()) * b.height());
}

TEST(ImageScaler, CheckerboardHalvedGivesTheMean) {
  Bitmap board = *Bitmap::create(4, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      // Each 2 x 2 block holds two pixels of 0 and two of 255, so its mean is 510 / 4 = 127.5.
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      board.setPixel(x, y, v, v, v, 255);
    }
  auto half = ImageScaler::scale(board, 2, 2);
  ASSERT_TRUE(half);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 2; ++x) {
      EXPECT_EQ(half->pixel(x, y)[0], 128);  // 127.5 rounded
      EXPECT_EQ(half->pixel(x, y)[3], 255);
    }
}

TEST(ImageScaler, WeightsFollowCoveredArea) {
  struct Case {
    const char* name;
    std::vector<uint8_t> source;
    uint32_t length;
    std::vector<int> expect;
  };
  // For "5 to 2" each output spans 2.5 source pixels: (0 + 50 + 100 / 2) / 2.5 = 40 and (100 / 2 +
  // 150 + 200) / 2.5 = 160. For "2 to 3" the middle output spans [2/3, 4/3), one third from each
  // source pixel, which gives 100.
  const Case cases[] = {
      // [0, 1.5) and [1.5, 3): (0 + 90 / 2) / 1.5 and (90 / 2 + 180) / 1.5.
      {"3 to 2", {0, 90, 180}, 2, {30, 150}},
      {"4 to 1", {0, 100, 200, 100}, 1, {100}},
      {"6 to 3 exact blocks", {10, 10, 50, 50, 90, 90}, 3, {10, 50, 90}},
      {"5 to 2", {0, 50, 100, 150, 200}, 2, {40, 160}},
      // Growing: inside a source pixel its value, at a boundary a coverage blend.
      {"2 to 4", {0, 200}, 4, {0, 0, 200, 200}},
      {"2 to 3", {0, 200}, 3, {0, 100, 200}},
      {"1 to 5", {70}, 5, {70, 70, 70, 70, 70}},
      // [6/7, 9/7) is one third source 0 and two thirds source 1: 46.7.
      {"3 to 7", {0, 70, 140}, 7, {0, 0, 47, 70, 93, 140, 140}},
      {"same size", {1, 2, 3}, 3, {1, 2, 3}},
  };
  // Rows and columns take different paths through the scaler; both must agree.
  for (bool vertical : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (vertical ? " down" : " across"));
      auto out = ImageScaler::scale(greyLine(c.source, vertical), vertical ? 1 : c.length,
                                    vertical ? c.length : 1);
      // Ends the test on a refusal, because the next line dereferences the result.
      ASSERT_TRUE(out);
      EXPECT_EQ(reds(*out), c.expect);
    }
  }
}

// Area weights share out each source pixel completely, so only rounding can move a channel's mean.
// Rounding shifts an output pixel by at most half a step, hence the tolerance of 0.5.
TEST(ImageScaler, NonIntegerFactorsKeepAverageBrightness) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  };
  // 640 x 480 to 80 x 60 is a whole factor of 8 on both axes, set beside the fractional ones. 7 x
  // 9 to 13 x 4 grows across while it shrinks down.
  const Case cases[] = {
      {10, 10, 3, 3}, {101, 67, 7, 5}, {640, 480, 80, 60}, {333, 2, 100, 1}, {7, 9, 13, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Bitmap source = test::TestImages::gradient(c.sw, c.sh);
    auto out = ImageScaler::scale(source, c.dw, c.dh);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width(), c.dw);
    ASSERT_EQ(out->height(), c.dh);
    for (int channel = 0; channel < 4; ++channel)
      EXPECT_NEAR(meanOf(*out, channel), meanOf(source, channel), 0.5) << channel;
  }
}

// The covered area of every source pixel, integrated directly in double precision.
std::vector<double> referenceScale(const Bitmap& src, uint32_t dw, uint32_t dh, int channel) {
  std::vector<double> out;
  // Source pixels per output pixel on each axis. Output x covers [x * sx, (x + 1) * sx) in source
  // coordinates.
  const double sx = double(src.width()) / dw, sy = double(src.height()) / dh;
  for (uint32_t y = 0; y < dh; ++y)
    for (uint32_t x = 0; x < dw; ++x) {
      double sum = 0;
      for (uint32_t j = 0; j < src.height(); ++j) {
        // Length shared by the output's span and source row j; zero or negative means they do not
        // overlap. Going from 3 rows to 2, output 0 and source row 1 share min(1.5, 2) - max(0, 1)
        // = 0.5.
        const double h = std::min((y + 1) * sy, j + 1.0) - std::max(y * sy, double(j));
        if (h <= 0) continue;
        for (uint32_t i = 0; i < src.width(); ++i) {
          const double w = std::min((x + 1) * sx, i + 1.0) - std::max(x * sx, double(i));
          if (w > 0) sum += w * h * src.pixel(i, j)[channel];
        }
      }
      // The overlaps add up to sx * sy, so this turns the sum into a mean. It stays unrounded, and
      // the caller's tolerance allows for the scaler's rounding.
      out.push_back(sum / (sx * sy));
    }
  return out;
}

TEST(ImageScaler, AgreesWithDirectAreaIntegration) {
  Bitmap source = *Bitmap::create(23, 17);
  uint32_t state = 7;
  for (uint32_t y = 0; y < 17; ++y)
    for (uint32_t x = 0; x < 23; ++x) {
      // Unsigned arithmetic wraps, so the fixed seed gives the same noise on every run.
      state = state * 1664525u + 1013904223u;
      // Blue peaks at 22 * 11 = 242 and alpha stays within 128 to 255, so neither wraps. Colour
      // may exceed alpha here, and the reference treats each channel alone, so the scaler has to
      // do the same to agree.
      source.setPixel(x, y, uint8_t(state >> 24), uint8_t(state >> 16), uint8_t(x * 11),
                      uint8_t(128 + (state >> 25)));
    }
  // Includes one axis changing by a single pixel while the other stays put (22 x 17, 23 x 18), one
  // axis growing while the other shrinks (46 x 5, 3 x 70), and the unchanged size.
  const uint32_t sizes[][2] = {{1, 1},  {5, 3},  {11, 16}, {22, 17}, {23, 18},
                               {46, 5}, {3, 70}, {24, 16}, {23, 17}, {200, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1]);
    auto out = ImageScaler::scale(source, size[0], size[1]);
    ASSERT_TRUE(out);
    for (int c = 0; c < 4; ++c) {
      const auto want = referenceScale(source, size[0], size[1], c);
      // Walks the reference in the row order it was built in. The 0.51 below is half a step of
      // rounding plus a little for arithmetic error.
      size_t i = 0;
      for (uint32_t y = 0; y < size[1]; ++y)
        for (uint32_t x = 0; x < size[0]; ++x, ++i)
          ASSERT_NEAR(out->pixel(x, y)[c], want[i], 0.51) << x << "," << y << " channel " << c;
    }
  }
}

TEST(ImageScaler, TransparentPixelsDoNotDarkenTheirNeighbours) {
  Bitmap b = *Bitmap::create(2, 1);
  b.setPixel(0, 0, 255, 0, 0, 255);
  b.setPixel(1, 0, 0, 0, 0, 0);
  auto out = ImageScaler::scale(b, 1, 1);
  ASSERT_TRUE(out);
  const uint8_t* p = out->pixel(0, 0);
  // Half-covered red: premultiplied 128 under alpha 128, which is full red once divided out.
  EXPECT_EQ(p[0], 128);
  EXPECT_EQ(p[3], 128);
  EXPECT_EQ(p[1], 0);
}

TEST(ImageScaler, RefusesEmptyInputOrZeroSide) {
  const Bitmap source = test::TestImages::gradient(4, 4);
  EXPECT_FALSE(ImageScaler::scale(source, 0, 3));
  EXPECT_FALSE(ImageScaler::scale(source, 3, 0));
  EXPECT_FALSE(ImageScaler::scale(Bitmap(), 3, 3));
}

TEST(ImageScaler, OrientTurnsStoredPixelsUpright) {
  // Stored 3 x 2, each pixel's red is its label:
  //   1 2 3
  //   4 5 6
  Bitmap stored = *Bitmap::create(3, 2);
  // Labels run from 1 at the top left to 3 + 3 = 6 at the bottom right.
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) stored.setPixel(x, y, uint8_t(1 + x + 3 * y), 0, 0, 255);
  struct Case {
    int orientation;
    uint32_t width;
    std::vector<int> labels;  // row by row
  };
  // Orientations 5 to 8 exchange the sides, so the result is 2 wide. Orientation 6 starts with 4
  // 1, the left column read upwards, which is a quarter turn clockwise. 0 and 9 lie outside the
  // range 1 to 8 and leave the picture as stored.
  const Case cases[] = {
      {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
      {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
      {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}}, {0, 3, {1, 2, 3, 4, 5, 6}},
      {9, 3, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto out = ImageScaler::orient(stored, c.orientation);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), c.width);
    EXPECT_EQ(reds(*out), c.labels);
  }
  EXPECT_FALSE(ImageScaler::orient(Bitmap(), 6));
}

TEST(ImageScaler, CropInsideCopiesTheWindow) {
  const Bitmap source = test::TestImages::gradient(20, 10);
  auto out = ImageScaler::crop(source, 5, 3, 4, 2);
  ASSERT_TRUE(out);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out->pixel(x, y)[c], source.pixel(x + 5, y + 3)[c]);
}

TEST(ImageScaler, CropPastTheEdgesIsTransparentThere) {
  // A 640 x 480 photo placed 40 right and 10 down under a 320 x 320 frame.
  const Bitmap photo = test::TestImages::gradient(640, 480);
  // The offset is the window's corner in photo coordinates, so output (x, y) shows photo (x - 40,
  // y - 10). Output column 39 is photo column -1, and output (319, 319) is photo (279, 309).
  auto out = ImageScaler::crop(photo, -40, -10, 320, 320);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixel(39, 100)[3], 0);
  EXPECT_EQ(out->pixel(100, 9)[3], 0);
  EXPECT_EQ(out->pixel(40, 10)[0], photo.pixel(0, 0)[0]);
  EXPECT_EQ(out->pixel(319, 319)[1], photo.pixel(279, 309)[1]);
  EXPECT_EQ(out->pixel(319, 319)[3], 255);

  // Past the right and bottom edges.
  auto corner = ImageScaler::crop(photo, 630, 470, 20, 20);
  ASSERT_TRUE(corner);
  // Output 9 is photo column 639 and row 479, the last of each; output 10 is already one past
  // them.
  EXPECT_EQ(corner->pixel(9, 9)[3], 255);
  EXPECT_EQ(corner->pixel(10, 9)[3], 0);
  EXPECT_EQ(corner->pixel(9, 10)[3], 0);
}

TEST(ImageScaler, CropMissingTheSourceIsAllTransparent) {
  const Bitmap source = test::TestImages::gradient(8, 8);
  // Large enough that cutting the offset to 32 bits would give 0 and wrongly hit the source, yet
  // adding the window's size still fits in 64 bits.
  const int64_t far = int64_t{1} << 62;
  // The first four windows only touch the source: 8 is one past its last column or row, and a
  // window of 3 starting at -3 ends just before 0.
  const int64_t offsets[][2] = {{8, 0}, {0, 8}, {-3, 0}, {0, -3}, {far, far}, {-far, -far}};
  for (const auto& o : offsets) {
    SCOPED_TRACE(::testing::Message() << o[0] << "," << o[1]);
    auto out = ImageScaler::crop(source, o[0], o[1], 3, 3);
    ASSERT_TRUE(out);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(out->pixel(x, y)[3], 0);
  }
  // A window that misses the source still gives a bitmap, but one without width is refused.
  EXPECT_FALSE(ImageScaler::crop(source, 0, 0, 0, 4));
}

}  // namespace
}  // namespace tw::media
