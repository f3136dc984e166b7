/*
 * Encodes small bitmaps to JPEG and PNG, in memory or to a file, and mostly judges the result by
 * decoding it again with ImageDecoder. JPEG is lossy and has no alpha, so its colours are compared
 * within a tolerance after blending onto a background, while PNG must give back the same bytes.
 * Tests that write files each work in a temporary folder of their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "TestImages.h"
#include "media/ImageDecoder.h"
#include "media/JpegEncoder.h"
#include "media/PngEncoder.h"

namespace tw::media {
namespace {

class EncoderFiles : public ::testing::Test {
 protected:
  // Process id and test name together keep tests running at the same time out of each other's
  // folder, which matters because entries() counts all that is in it.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw_media_enc_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

TEST(JpegEncoder, QualityFractionMapsToPercent) {
  struct Case {
    double fraction;
    int quality;
  };
  // The fraction times 100 is held within 1 to 100, so 0.001 gives 1 rather than 0. NaN, which
  // fails every ordered comparison, must also end at 1.
  const Case cases[] = {{1.0, 100}, {0.5, 50},  {0.904, 90}, {0.0, 1},
                        {-2.0, 1},  {7.0, 100}, {0.001, 1},  {std::nan(""), 1}};
  for (const auto& c : cases) EXPECT_EQ(JpegEncoder::qualityFromFraction(c.fraction), c.quality);
}

TEST(JpegEncoder, TransparencyBecomesTheBackground) {
  Bitmap b = *Bitmap::create(16, 16);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 8; x < 16; ++x) b.setPixel(x, y, 255, 0, 0, 128);  // right half: half red
  struct Case {
    const char* name;
    uint8_t bg;
    int clear;    // expected grey where fully transparent
    int halfRed;  // expected red and green under half-transparent red
    int halfGreen;
  };
  // Half red is stored as 128, 0, 0 with alpha 128, and the background adds its share of 127/255.
  // White gives red 128 + 127 = 255 and green 127; black adds nothing, leaving 128 and 0.
  const Case cases[] = {{"white default", 255, 255, 255, 127}, {"black", 0, 0, 128, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JpegEncodeOptions options;
    options.backgroundRed = options.backgroundGreen = options.backgroundBlue = c.bg;
    auto bytes = JpegEncoder::encode(b, options);
    ASSERT_TRUE(bytes);
    auto decoded = ImageDecoder::decode(*bytes);
    ASSERT_TRUE(decoded.ok());
    // Both samples keep away from the colour edge at x = 8, where lossy coding can blend the two
    // halves.
    const uint8_t* left = decoded.bitmap.pixel(2, 8);
    EXPECT_NEAR(left[0], c.clear, 2);
    EXPECT_NEAR(left[1], c.clear, 2);
    EXPECT_NEAR(left[2], c.clear, 2);
    const uint8_t* right = decoded.bitmap.pixel(13, 8);
    EXPECT_NEAR(right[0], c.halfRed, 3);
    EXPECT_NEAR(right[1], c.halfGreen, 3);
  }
}

TEST(JpegEncoder, LowerQualityGivesSmallerFiles) {
  const Bitmap source = test::TestImages::gradient(96, 96);
  JpegEncodeOptions best, poor;
  best.quality = 100;
  poor.quality = 10;
  auto big = JpegEncoder::encode(source, best);
  auto small = JpegEncoder::encode(source, poor);
  ASSERT_TRUE(big && small);
  EXPECT_LT(small->size(), big->size());
}

TEST(JpegEncoder, RefusesWhatJpegCannotHold) {
  EXPECT_FALSE(JpegEncoder::encode(Bitmap()));
  // One side of 65501 is enough for a refusal, even with the other at 1.
  EXPECT_FALSE(JpegEncoder::encode(*Bitmap::create(65501, 1)));
}

TEST_F(EncoderFiles, JpegFileIsWrittenWholeOrNotAtAll) {
  const Bitmap source = test::TestImages::gradient(30, 20);
  const auto path = dir_ / "thumb";
  ASSERT_EQ(JpegEncoder::encodeToFile(source, path), ImageError::kNone);
  auto decoded = ImageDecoder::decodeFile(path);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.info.format, ImageFormat::kJpeg);
  EXPECT_EQ(decoded.bitmap.width(), 30u);
  // Replacing leaves one file and no temporary beside it.
  ASSERT_EQ(JpegEncoder::encodeToFile(source, path), ImageError::kNone);
  EXPECT_EQ(entries(), 1u);

  // A folder that cannot be made (a file stands in its place) is an I/O failure.
  EXPECT_EQ(JpegEncoder::encodeToFile(source, path / "thumb"), ImageError::kIo);
  // Bitmaps that cannot be encoded are told apart from I/O failures, and must leave no file
  // behind: the count below is still 1.
  EXPECT_EQ(JpegEncoder::encodeToFile(Bitmap(), dir_ / "empty"), ImageError::kInvalidArgument);
  EXPECT_EQ(JpegEncoder::encodeToFile(*Bitmap::create(1, 65501), dir_ / "tall"),
            ImageError::kInvalidArgument);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(EncoderFiles, PngRoundTripIsExactForPremultipliedPixels) {
  Bitmap b = *Bitmap::create(16, 16);
  // Alpha x * 16 + y takes each value from 0 to 255 once. PNG stores straight colours, so
  // premultiplied ones are divided on writing and multiplied again on reading. At x = 1, y = 0,
  // red 17 with alpha 16 is held as 1, written as 16, and read back as 1.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      b.setPixel(x, y, uint8_t(x * 17), uint8_t(y * 16), uint8_t(255 - x * 9), uint8_t(x * 16 + y));
  const auto path = dir_ / "avatar.png";
  ASSERT_EQ(PngEncoder::encodeToFile(b, path), ImageError::kNone);
  auto decoded = ImageDecoder::decodeFile(path);
  ASSERT_TRUE(decoded.ok());
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(decoded.bitmap.pixel(x, y)[c], b.pixel(x, y)[c]) << x << "," << y << " " << c;
  EXPECT_FALSE(PngEncoder::encode(Bitmap()));
}

}  // namespace
}  // namespace tw::media
