/*
 * Checks what ImageProbe learns from the headers of a picture: its format, its size and its Exif
 * orientation. Files made by TestImages are used whole, cut short or with single bytes patched,
 * and the results are compared with the sizes they were built from. jpegWithExif writes an Exif
 * segment by hand in either byte order, so that good and bad tags can be tried. The file tests run
 * on the TempDir fixture, which gives each test a directory of its own and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "TestImages.h"
#include "media/ImageProbe.h"

namespace tw::media {
namespace {

using test::GifSpec;
using test::PngSpec;
using test::TestImages;

// An even grey picture with one byte for each pixel, so rows needs exactly w * h bytes. The tests
// look only at the header.
std::vector<uint8_t> smallPng(uint32_t w, uint32_t h) {
  PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.colorType = PNG_COLOR_TYPE_GRAY;
  spec.rows.assign(size_t{w} * h, 0x80);
  return TestImages::png(spec);
}

// The frame fills the whole screen, so the screen size and the image extent agree. The test with a
// zero screen builds its own spec to tell them apart.
std::vector<uint8_t> smallGif(uint16_t w, uint16_t h) {
  GifSpec spec;
  spec.screenWidth = w;
  spec.screenHeight = h;
  spec.width = w;
  spec.height = h;
  spec.colors = {0, 0, 0, 255, 255, 255};
  spec.indexes.assign(size_t{w} * h, 1);
  return TestImages::gif(spec);
}

// Base for tests that need real files. The directory name joins the process id and the test name,
// so tests and parallel runs do not meet, and remove_all clears whatever a test left there, a FIFO
// included.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tw_media_probe_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = dir_ / name;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path dir_;
};

TEST(ImageProbe, ReadsFormatAndSizeOfEachFormat) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ImageFormat format;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"jpeg", TestImages::jpeg(TestImages::gradient(37, 23)), ImageFormat::kJpeg, 37, 23},
      {"png", smallPng(17, 9), ImageFormat::kPng, 17, 9},
      {"gif", smallGif(13, 7), ImageFormat::kGif, 13, 7},
      // Exif and other APPn segments before the frame header are skipped by their lengths.
      {"jpeg with a large APP1",
       TestImages::withAppSegment(TestImages::jpeg(TestImages::gradient(5, 3)), 60000),
       ImageFormat::kJpeg, 5, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The format is checked by itself first, so a failure shows whether the signature or the size
    // parsing is at fault.
    EXPECT_EQ(ImageProbe::formatOf(c.bytes), c.format);
    auto info = ImageProbe::probe(c.bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
  }
}

// The cases stand at the edge of each signature: 3 bytes are enough for JPEG, 8 for PNG and 6 for
// GIF, while JPEG and PNG with one byte less are unknown. For GIF only the versions 87a and 89a
// count.
TEST(ImageProbe, MagicBytesDecideTheFormat) {
  struct Case {
    std::vector<uint8_t> head;
    ImageFormat format;
  };
  const Case cases[] = {
      {{0xFF, 0xD8, 0xFF}, ImageFormat::kJpeg},
      {{0xFF, 0xD8}, ImageFormat::kUnknown},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ImageFormat::kPng},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, ImageFormat::kUnknown},
      {{'G', 'I', 'F', '8', '7', 'a'}, ImageFormat::kGif},
      {{'G', 'I', 'F', '8', '9', 'a'}, ImageFormat::kGif},
      {{'G', 'I', 'F', '8', '8', 'a'}, ImageFormat::kUnknown},
      {{'B', 'M', 0, 0, 0, 0, 0, 0}, ImageFormat::kUnknown},
      {{}, ImageFormat::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.head));
    EXPECT_EQ(ImageProbe::formatOf(c.head), c.format);
  }
}

TEST(ImageProbe, RefusesCutOrMalformedHeaders) {
  const auto jpeg = TestImages::jpeg(TestImages::gradient(8, 8));
  const auto png = smallPng(4, 4);
  const auto gif = smallGif(4, 4);
  std::vector<uint8_t> zeroSidePng = png;
  // Offsets 16 to 19 hold the IHDR width, so this PNG claims a side of 0. Such a size is refused,
  // not reported.
  zeroSidePng[16] = zeroSidePng[17] = zeroSidePng[18] = zeroSidePng[19] = 0;
  std::vector<uint8_t> notIhdr = png;
  // Offset 12 is the first letter of the chunk type, so the first chunk is no longer IHDR.
  notIhdr[12] = 'X';
  // After the two start bytes a marker must begin with 0xFF; here a 0x00 follows.
  std::vector<uint8_t> jpegNoMarker = {0xFF, 0xD8, 0x00, 0x11, 0x22};
  // A segment length counts its own two bytes, so 1 is below the smallest possible value of 2.
  std::vector<uint8_t> jpegBadLength = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01};
  // The scan starts before any frame header, so no size can be known by then.
  std::vector<uint8_t> jpegScanFirst = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0, 0, 0, 0, 0, 0};
  const std::vector<std::vector<uint8_t>> cases = {
      {jpeg.begin(), jpeg.begin() + 20},  // ends inside the first segments
      {png.begin(), png.begin() + 20},    // ends inside IHDR
      {gif.begin(), gif.begin() + 8},     // ends inside the screen descriptor
      zeroSidePng,
      notIhdr,
      jpegNoMarker,
      jpegBadLength,
      jpegScanFirst,
      {'h', 'e', 'l', 'l', 'o'},
      {},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ImageProbe::probe(cases[i]));
  }
}

// With a 0 x 0 screen the size comes from the far corner of the first image: 2 + 4 = 6 wide and 3
// + 5 = 8 high.
TEST(ImageProbe, GifWithZeroScreenTakesTheFirstImageExtent) {
  GifSpec spec;
  spec.screenWidth = 0;
  spec.screenHeight = 0;
  spec.left = 2;
  spec.top = 3;
  spec.width = 4;
  spec.height = 5;
  spec.colors = {0, 0, 0, 255, 255, 255};
  spec.transparentIndex = 0;  // puts an extension before the image
  spec.indexes.assign(20, 1);
  auto info = ImageProbe::probe(TestImages::gif(spec));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 6u);
  EXPECT_EQ(info->height, 8u);
}

TEST(ImageProbe, HugeClaimedSizeIsReportedAsIs) {
  auto png = smallPng(1, 1);
  // IHDR width and height of 60000 x 60000; the CRC no longer matches, which the probe ignores.
  const uint8_t side[4] = {0x00, 0x00, 0xEA, 0x60};
  // The same four bytes serve both sides, high byte first: 0xEA60 is 60000. The probe sets no
  // pixel budget; a caller sees the full claim and has to judge it.
  std::copy(side, side + 4, png.begin() + 16);
  std::copy(side, side + 4, png.begin() + 20);
  auto info = ImageProbe::probe(png);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pixels(), 3'600'000'000ull);
}

// A JPEG with an APP1 Exif segment whose IFD0 holds `entries` SHORT tags (tag, value).
std::vector<uint8_t> jpegWithExif(bool little, std::vector<std::pair<uint16_t, uint16_t>> entries,
                                  uint32_t ifdOffset = 8) {
  // Both writers follow the byte order chosen by little, so the same calls below build either
  // form.
  auto put16 = [&](std::vector<uint8_t>& v, uint16_t x) {
    if (little)
      v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
    else
      v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
  };
  auto put32 = [&](std::vector<uint8_t>& v, uint32_t x) {
    if (little) {
      put16(v, uint16_t(x));
      put16(v, uint16_t(x >> 16));
    } else {
      put16(v, uint16_t(x >> 16));
      put16(v, uint16_t(x));
    }
  };
  std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
  if (little)
    p.insert(p.end(), {'I', 'I', 42, 0});
  else
    p.insert(p.end(), {'M', 'M', 0, 42});
  // The offset counts from the byte-order mark, not from the Exif prefix. The default of 8 points
  // just behind the TIFF header, where the entries are written; another value moves only the
  // pointer, so 4000 leads past the end of the segment.
  put32(p, ifdOffset);
  put16(p, uint16_t(entries.size()));
  // Each entry takes 12 bytes: tag, type, a count of 1 and a 4-byte value field. A SHORT fills the
  // first two bytes of that field in both byte orders, so the zero padding comes after it.
  for (auto [tag, value] : entries) {
    put16(p, tag);
    put16(p, 3);  // SHORT
    put32(p, 1);
    put16(p, value);
    put16(p, 0);
  }
  put32(p, 0);  // no next IFD
  auto jpeg = TestImages::jpeg(TestImages::gradient(6, 4));
  // The length is high byte first whatever the Exif order, and includes its own two bytes. With
  // one entry p has 32 bytes, so the length is 34.
  std::vector<uint8_t> segment = {0xFF, 0xE1, uint8_t((p.size() + 2) >> 8), uint8_t(p.size() + 2)};
  segment.insert(segment.end(), p.begin(), p.end());
  // Offset 2 is directly behind the start-of-image marker, ahead of the segments the encoder
  // wrote.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

TEST(ImageProbe, ReadsExifOrientation) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t orientation;
  };
  // Tag 0x0112 is the orientation, with valid values 1 to 8. In the case without it, the 3 stored
  // under another tag must not be taken for one. A missing, invalid or unreachable tag gives 1,
  // the normal position.
  const Case cases[] = {
      {"intel order", jpegWithExif(true, {{0x0100, 6}, {0x0112, 6}}), 6},
      {"motorola order", jpegWithExif(false, {{0x0112, 8}}), 8},
      {"no tag", jpegWithExif(true, {{0x0100, 3}}), 1},
      {"out of range", jpegWithExif(true, {{0x0112, 9}}), 1},
      {"IFD past the end", jpegWithExif(true, {{0x0112, 6}}, 4000), 1},
      {"no Exif", TestImages::jpeg(TestImages::gradient(6, 4)), 1},
      {"png", smallPng(6, 4), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = ImageProbe::probe(c.bytes);
    ASSERT_TRUE(info);  // a bad tag never costs the size
    EXPECT_EQ(info->width, 6u);
    EXPECT_EQ(info->orientation, c.orientation);
  }
}

using ImageProbeFile = TempDir;

// The content is PNG under a .jpg name, and the signature must win.
TEST_F(ImageProbeFile, FileNameDoesNotDecideTheFormat) {
  const auto path = write("photo.jpg", smallPng(3, 2));
  auto info = ImageProbe::probeFile(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->format, ImageFormat::kPng);
  EXPECT_EQ(info->width, 3u);
  EXPECT_EQ(info->height, 2u);
}

TEST_F(ImageProbeFile, LargeJpegSegmentsAreSkippedInTheFile) {
  // Two segments of about 65000 bytes put the frame header some 130000 bytes into the file, so a
  // probe that looked only at a short first block would miss the size.
  auto bytes = TestImages::withAppSegment(TestImages::jpeg(TestImages::gradient(9, 4)), 65000);
  bytes = TestImages::withAppSegment(bytes, 65000);
  auto info = ImageProbe::probeFile(write("x", bytes));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 9u);
  EXPECT_EQ(info->height, 4u);
}

// A missing path, a directory and a FIFO must all give an empty result. If the FIFO were opened in
// the ordinary way, this test would hang instead of failing.
TEST_F(ImageProbeFile, OnlyRegularFilesAreRead) {
  EXPECT_FALSE(ImageProbe::probeFile(dir_ / "absent.png"));
  EXPECT_FALSE(ImageProbe::probeFile(dir_));
  // A FIFO with no writer would block a plain open for ever.
  const auto fifo = dir_ / "pipe.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ImageProbe::probeFile(fifo));
}

}  // namespace
}  // namespace tw::media
