// Small pictures made in the tests, in every form the decoders must take.
#pragma once

#include <cstdint>
#include <vector>

#include "media/Bitmap.h"

namespace tw::media::test {

struct PngSpec {
  uint32_t width = 1;
  uint32_t height = 1;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> palette;  // RGB triples
  std::vector<uint8_t> trns;     // palette alphas
  // Packed rows exactly as stored in the file, height * rowBytes.
  std::vector<uint8_t> rows;
};

struct GifSpec {
  uint16_t screenWidth = 1;
  uint16_t screenHeight = 1;
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 1;
  uint16_t height = 1;
  bool interlaced = false;
  bool localColorMap = false;
  std::vector<uint8_t> colors;   // RGB triples, a power of two of them
  int transparentIndex = -1;     // -1: no graphic control block
  std::vector<uint8_t> indexes;  // width * height, in display row order
  int extraFrames = 0;           // further frames filled with index 0
};

// JPEG forms the encoder under test does not write. The last three keep every coefficient of
// the picture while decoding: progressive grey, arithmetic-coded progressive, and sequential
// with each component in a scan of its own.
enum class JpegKind {
  kProgressive,
  kGrey,
  kAdobeCmyk,
  kProgressiveGrey,
  kArithmeticProgressive,
  kMultiScan
};

class TestImages {
 public:
  // Opaque: red grows left to right, green top to bottom, blue fixed.
  static Bitmap gradient(uint32_t width, uint32_t height);
  static std::vector<uint8_t> png(const PngSpec& spec);
  static std::vector<uint8_t> gif(const GifSpec& spec);
  static std::vector<uint8_t> jpeg(const Bitmap& bitmap, int quality = 100);
  // Written straight through libjpeg. kGrey keeps the red channel; kAdobeCmyk stores the
  // inverted CMYK of each colour with an Adobe marker, as Photoshop does.
  static std::vector<uint8_t> jpeg(const Bitmap& bitmap, JpegKind kind);
  // `jpeg` with an APPn segment of `length` payload bytes inserted after SOI.
  static std::vector<uint8_t> withAppSegment(std::vector<uint8_t> jpeg, uint16_t length);
  // `jpeg` with an Exif segment whose only tag is the orientation.
  static std::vector<uint8_t> withOrientation(std::vector<uint8_t> jpeg, uint8_t orientation);
  // The largest difference of one channel between two pictures of the same size.
  static int worstDifference(const Bitmap& a, const Bitmap& b);
};

// A field of /proc/self/status ("VmRSS", "VmHWM") in KiB; 0 where it is missing.
int64_t statusKiB(const char* key);

}  // namespace tw::media::test
