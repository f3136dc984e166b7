// One frame of an animated GIF: its graphic control block, where its image sits on the logical
// screen, and the frame rebuilt as a stand-alone one-frame GIF89a file.
#pragma once

#include <cstdint>
#include <vector>

namespace tw {

struct GifFrameArea {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
};

struct AnimatedGifFrame {
  // The one-frame GIF file; empty until an image follows the control block.
  std::vector<uint8_t> data;
  // 0x21 0xF9 0x04, then packed flags, delay (little-endian), transparent index, terminator.
  std::vector<uint8_t> header;
  // Hundredths of a second, as stored.
  double delay = 0;
  int32_t disposalMethod = 0;
  GifFrameArea area;
};

}  // namespace tw
