#include "ui/render/GraphicsContext.h"

#include <gtest/gtest.h>

#include "media/Bitmap.h"
#include "ui/render/PixelBuffer.h"

namespace tw::ui {
namespace {

using test::PixelBuffer;
using test::Rgba;

const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kNone{0, 0, 0, 0};

// A picture of `w` x `h` pixels: the left half red, the right half blue.
ImagePtr halves(uint32_t w, uint32_t h, double scale = 1) {
  auto bitmap = media::Bitmap::create(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      if (x < w / 2) {
        bitmap->setPixel(x, y, 255, 0, 0, 255);
      } else {
        bitmap->setPixel(x, y, 0, 0, 255, 255);
      }
    }
  }
  return Image::fromBitmap(std::move(*bitmap), scale);
}

TEST(GraphicsContextTest, PointsLandOnWholePixelsAtTheScale) {
  PixelBuffer buffer(10, 10, 2);
  buffer.gc().fillRect({1, 1, 2, 2}, Color::red());
  EXPECT_EQ(buffer.at(1, 1), kNone);
  EXPECT_EQ(buffer.at(2, 2), kRed);
  EXPECT_EQ(buffer.at(5, 5), kRed);
  EXPECT_EQ(buffer.at(6, 6), kNone);
  EXPECT_EQ(buffer.inkedPixels(0, 0, 20, 20), 16);  // 2 x 2 points at 2x, no soft edge
}

TEST(GraphicsContextTest, ClipAndSaveRestore) {
  PixelBuffer buffer(10, 10, 1);
  {
    GraphicsContext::Saved saved(buffer.gc());
    buffer.gc().clip({0, 0, 5, 10});
    EXPECT_FALSE(buffer.gc().intersectsClip({6, 0, 2, 2}));
    buffer.gc().fillRect({0, 0, 10, 10}, Color::red());
  }
  EXPECT_EQ(buffer.at(4, 4), kRed);
  EXPECT_EQ(buffer.at(5, 4), kNone);
  // The clip ends with its scope.
  buffer.gc().fillRect({8, 8, 1, 1}, Color::blue());
  EXPECT_EQ(buffer.at(8, 8), kBlue);
}

TEST(GraphicsContextTest, TransparencyGroupCompositesOverlapsOnce) {
  PixelBuffer buffer(10, 10, 1);
  buffer.gc().beginTransparency(0.5);
  buffer.gc().fillRect({0, 0, 6, 10}, Color::red());
  buffer.gc().fillRect({4, 0, 6, 10}, Color::red());
  buffer.gc().endTransparency();
  // Inside the overlap the picture is as transparent as outside it.
  EXPECT_EQ(buffer.at(5, 5).a, buffer.at(1, 5).a);
  EXPECT_NEAR(buffer.at(5, 5).a, 128, 1);
  // An unmatched end is harmless.
  buffer.gc().endTransparency();
}

TEST(GraphicsContextTest, RoundedRectLeavesTheCornersEmpty) {
  PixelBuffer buffer(20, 20, 2);
  buffer.gc().fillRoundedRect({0, 0, 20, 20}, 6, Color::red());
  EXPECT_EQ(buffer.at(0, 0), kNone);
  EXPECT_EQ(buffer.at(20, 20), kRed);
  EXPECT_EQ(buffer.at(20, 0), kRed);  // the straight edge
}

TEST(GraphicsContextTest, ContentModesPlaceThePicture) {
  struct Case {
    ContentMode mode;
    Rgba left, middle, right;  // pixels at x = 1, 13, 18 on the middle row of a 20 x 20 box
  };
  // A 10 x 4 picture, red then blue, drawn in a 20 x 20 box.
  const Case cases[] = {
      {ContentMode::kScaleToFill, kRed, kBlue, kBlue},
      {ContentMode::kScaleAspectFit, kRed, kBlue, kBlue},
      {ContentMode::kCenter, kNone, kBlue, kNone},
      {ContentMode::kLeft, kRed, kNone, kNone},
      {ContentMode::kRight, kNone, kRed, kBlue},
  };
  for (const Case& c : cases) {
    PixelBuffer buffer(20, 20, 1);
    buffer.gc().drawImage(*halves(10, 4), {0, 0, 20, 20}, c.mode);
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_EQ(buffer.at(1, 10), c.left);
    EXPECT_EQ(buffer.at(13, 10), c.middle);
    EXPECT_EQ(buffer.at(18, 10), c.right);
  }
  PixelBuffer fit(20, 20, 1);
  fit.gc().drawImage(*halves(10, 4), {0, 0, 20, 20}, ContentMode::kScaleAspectFit);
  EXPECT_EQ(fit.at(10, 2), kNone);  // letterboxed: 20 x 8 in the middle
  EXPECT_EQ(fit.at(3, 7), kRed);
}

TEST(GraphicsContextTest, PictureAtTwicePixelsDrawsAtItsPointSize) {
  PixelBuffer buffer(20, 20, 2);
  ImagePtr image = halves(20, 20, 2);  // 10 x 10 points
  EXPECT_EQ(image->size(), (Size{10, 10}));
  buffer.gc().drawImage(*image, {0, 0, 20, 20}, ContentMode::kTopLeft);
  EXPECT_EQ(buffer.at(5, 5), kRed);
  EXPECT_EQ(buffer.at(15, 5), kBlue);
  EXPECT_EQ(buffer.at(25, 5), kNone);
}

TEST(GraphicsContextTest, StretchableKeepsItsCaps) {
  // 9 pixels wide: 4 red, 1 blue band, 4 red. Stretched to 40 the caps stay 4 wide.
  auto bitmap = media::Bitmap::create(9, 3);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      if (x == 4) {
        bitmap->setPixel(x, y, 0, 0, 255, 255);
      } else {
        bitmap->setPixel(x, y, 255, 0, 0, 255);
      }
    }
  }
  ImagePtr image = Image::fromBitmap(std::move(*bitmap))->stretchable(4, 0);
  PixelBuffer buffer(40, 3, 1);
  buffer.gc().drawImage(*image, {0, 0, 40, 3});
  EXPECT_EQ(buffer.at(2, 1), kRed);
  EXPECT_EQ(buffer.at(6, 1), kBlue);
  EXPECT_EQ(buffer.at(20, 1), kBlue);
  EXPECT_EQ(buffer.at(34, 1), kBlue);
  EXPECT_EQ(buffer.at(37, 1), kRed);
}

TEST(GraphicsContextTest, TextInkStaysInsideItsRectangle) {
  PixelBuffer buffer(100, 40, 2);
  TextStyle style;
  style.font = Font::system(14);
  style.lineBreak = LineBreakMode::kTruncateMiddle;
  Size drawn = buffer.gc().drawText("非常长的文件名称会在中间被截断.txt", {10, 10, 60, 20}, style);
  EXPECT_LE(drawn.width, 60);
  EXPECT_GT(buffer.inkedPixels(20, 20, 140, 60), 0);
  EXPECT_EQ(buffer.inkedPixels(0, 0, 19, 80), 0);     // nothing left of the rectangle
  EXPECT_EQ(buffer.inkedPixels(142, 0, 200, 80), 0);  // nothing right of it
}

TEST(GraphicsContextTest, AlignmentMovesTheInk) {
  auto firstInkColumn = [](TextAlignment alignment) {
    PixelBuffer buffer(100, 20, 1);
    TextStyle style;
    style.font = Font::system(12);
    style.alignment = alignment;
    buffer.gc().drawText("文件", {0, 0, 100, 20}, style);
    for (int x = 0; x < 100; ++x) {
      if (buffer.inkedPixels(x, 0, x + 1, 20) > 0) return x;
    }
    return -1;
  };
  int left = firstInkColumn(TextAlignment::kLeft);
  int center = firstInkColumn(TextAlignment::kCenter);
  int right = firstInkColumn(TextAlignment::kRight);
  EXPECT_LT(left, 3);
  EXPECT_NEAR(center, 38, 3);  // two 12-point glyphs in 100 points
  EXPECT_NEAR(right, 76, 3);
}

}  // namespace
}  // namespace tw::ui
