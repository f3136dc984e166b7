/*
 * Checks the pixel buffer: its layout of four bytes a pixel, the sizes it refuses, and colours
 * that go in straight and are stored multiplied by alpha.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "media/Bitmap.h"

namespace tw::media {
namespace {

TEST(Bitmap, CreateGivesTransparentPixelsAndChecksSizes) {
  auto b = Bitmap::create(3, 2);
  ASSERT_TRUE(b);
  // 3 pixels of 4 bytes make a 12-byte row with no padding, and 2 rows make 24.
  EXPECT_EQ(b->stride(), 12u);
  EXPECT_EQ(b->byteSize(), 24u);
  for (uint64_t i = 0; i < b->byteSize(); ++i) EXPECT_EQ(b->data()[i], 0);
  EXPECT_FALSE(Bitmap::create(0, 5));
  EXPECT_FALSE(Bitmap::create(5, 0));
  // 2^34 bytes a row times 2^32 rows does not fit in 64 bits: refused without allocating.
  EXPECT_FALSE(Bitmap::create(UINT32_MAX, UINT32_MAX));
}

TEST(Bitmap, PremultipliesStraightColours) {
  struct Case {
    uint8_t c, a, expect;
  };
  // The result is c * a / 255, rounded to nearest: 1 at alpha 127 is 0.498 and gives 0, at 128 it
  // is 0.502 and gives 1.
  const Case cases[] = {{255, 255, 255}, {255, 0, 0}, {255, 128, 128}, {100, 51, 20},
                        {1, 127, 0},     {1, 128, 1}, {0, 200, 0}};
  for (const auto& c : cases) EXPECT_EQ(Bitmap::premultiply(c.c, c.a), c.expect);
  auto b = *Bitmap::create(1, 1);
  b.setPixel(0, 0, 200, 100, 50, 128);
  EXPECT_EQ(b.pixel(0, 0)[0], 100);
  EXPECT_EQ(b.pixel(0, 0)[1], 50);
  EXPECT_EQ(b.pixel(0, 0)[2], 25);
  EXPECT_EQ(b.pixel(0, 0)[3], 128);
}

TEST(Bitmap, CloneIsADeepCopy) {
  auto b = *Bitmap::create(2, 2);
  b.fill(10, 20, 30, 255);
  auto copy = b.clone();
  ASSERT_TRUE(copy);
  b.setPixel(0, 0, 0, 0, 0, 0);
  EXPECT_EQ(copy->pixel(0, 0)[0], 10);
  EXPECT_EQ(copy->width(), 2u);
}

}  // namespace
}  // namespace tw::media
