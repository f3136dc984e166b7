#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestImages.h"
#include "media/ImageDecoder.h"
#include "media/ImageScaler.h"
#include "media/JpegTranscoder.h"

namespace tw::media {
namespace {

using test::statusKiB;
using test::TestImages;

// Four quadrants of their own colour, so that every turn and flip shows.
Bitmap quadrants(uint32_t width, uint32_t height) {
  auto bitmap = Bitmap::create(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      bitmap->setPixel(x, y, right ? 240 : 20, bottom ? 230 : 30, right == bottom ? 220 : 40, 255);
    }
  }
  return std::move(*bitmap);
}

struct Output {
  ImageError error = ImageError::kNone;
  std::vector<uint8_t> bytes;
  int pieces = 0;
};

Output transcode(const std::vector<uint8_t>& jpeg, uint64_t workingMemory) {
  Output out;
  ByteSource source = ByteSource::fromMemory(jpeg);
  TranscodeOptions options;
  options.maxWorkingMemory = workingMemory;
  out.error = JpegTranscoder::transcode(
      source,
      [&](std::span<const uint8_t> piece) {
        out.bytes.insert(out.bytes.end(), piece.begin(), piece.end());
        ++out.pieces;
        return true;
      },
      options);
  return out;
}

// Every orientation, with a working memory that holds a few output rows, so the turned
// pictures are gathered over many passes, each cropped to blocks that do not start at the
// band: the result is the decoded picture turned upright, stored upright.
TEST(JpegTranscoder, WritesThePictureUprightPassByPass) {
  const auto stored = TestImages::jpeg(quadrants(52, 36));
  const auto decoded = ImageDecoder::decode(stored);
  ASSERT_TRUE(decoded.ok());
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const bool swap = orientation >= 5;
    const uint32_t width = swap ? 36 : 52;
    for (uint64_t rows : {5, 7, 100}) {
      SCOPED_TRACE(rows);
      auto out =
          transcode(TestImages::withOrientation(stored, uint8_t(orientation)), rows * width * 3);
      ASSERT_EQ(out.error, ImageError::kNone);
      auto result = ImageDecoder::decode(out.bytes);
      ASSERT_TRUE(result.ok());
      EXPECT_EQ(result.info.orientation, 1) << "written upright, without the tag";
      auto expected = ImageScaler::orient(decoded.bitmap, orientation);
      ASSERT_EQ(result.bitmap.width(), expected->width());
      ASSERT_EQ(result.bitmap.height(), expected->height());
      EXPECT_LE(TestImages::worstDifference(result.bitmap, *expected), 6);
    }
  }
}

TEST(JpegTranscoder, RefusesWhatItCannotCodeWithinItsMemory) {
  const auto picture = quadrants(64, 48);
  test::PngSpec png;
  png.width = 2;
  png.rows = {0, 255};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t workingMemory;
    ImageError error;
  } cases[] = {
      // Turned, a band must hold at least one output row (48 pixels).
      {"no room for a row", TestImages::withOrientation(TestImages::jpeg(picture), 6), 48 * 3 - 1,
       ImageError::kTooLarge},
      {"one row", TestImages::withOrientation(TestImages::jpeg(picture), 6), 48 * 3,
       ImageError::kNone},
      // Upright, rows go straight through.
      {"upright", TestImages::jpeg(picture), 1, ImageError::kNone},
      // A progressive file's coefficients: 48 + 2 x 12 blocks of 128 bytes.
      {"progressive", TestImages::jpeg(picture, test::JpegKind::kProgressive), 72 * 128 - 1,
       ImageError::kTooLarge},
      {"progressive in room", TestImages::jpeg(picture, test::JpegKind::kProgressive), 1 << 20,
       ImageError::kNone},
      {"cmyk", TestImages::jpeg(picture, test::JpegKind::kAdobeCmyk), 1 << 20,
       ImageError::kUnknownFormat},
      {"png", TestImages::png(png), 1 << 20, ImageError::kUnknownFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcode(c.bytes, c.workingMemory).error, c.error);
  }
  // Cut short, at any orientation: an error, never a picture filled with grey.
  for (int orientation : {1, 3, 6}) {
    auto whole = TestImages::withOrientation(TestImages::jpeg(TestImages::gradient(64, 48)),
                                             uint8_t(orientation));
    whole.resize(whole.size() * 2 / 3);
    EXPECT_EQ(transcode(whole, 1 << 20).error, ImageError::kCorrupt) << orientation;
  }
  // A sink that stops takes the whole coding down with it.
  const auto bytes = TestImages::jpeg(TestImages::gradient(640, 480));
  ByteSource source = ByteSource::fromMemory(bytes);
  int calls = 0;
  EXPECT_EQ(
      JpegTranscoder::transcode(source, [&](std::span<const uint8_t>) { return ++calls < 1; }),
      ImageError::kIo);
}

// A 4000 x 4000 photo turned a quarter (64 MB decoded) coded again within 8 MB of working
// memory: measured in a child of its own, the peak stays far below the decoded picture.
TEST(JpegTranscoder, HoldsNoMoreThanItsWorkingMemory) {
  const auto jpeg = TestImages::withOrientation(TestImages::jpeg(quadrants(4000, 4000), 90), 6);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const int64_t before = statusKiB("VmRSS");
    uint64_t written = 0;
    ByteSource source = ByteSource::fromMemory(jpeg);
    TranscodeOptions options;
    options.maxWorkingMemory = 8u << 20;
    const ImageError error = JpegTranscoder::transcode(
        source,
        [&](std::span<const uint8_t> piece) {
          written += piece.size();
          return true;
        },
        options);
    const int64_t report[3] = {statusKiB("VmHWM") - before, int64_t(error), int64_t(written)};
    (void)!::write(fds[1], report, sizeof report);
    ::_exit(0);
  }
  ::close(fds[1]);
  int64_t report[3] = {-1, -1, 0};
  ASSERT_EQ(::read(fds[0], report, sizeof report), ssize_t(sizeof report));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(report[1], int64_t(ImageError::kNone));
  EXPECT_GT(report[2], 0);
  EXPECT_LT(report[0], 24 * 1024) << "KiB at the peak";
}

}  // namespace
}  // namespace tw::media
