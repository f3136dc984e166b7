// Animated GIFs come from peers: splitting them into one-frame files and compositing the
// frames must survive any bytes, and every frame file must be a whole GIF89a file.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "app/album/WTGifDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::span<const uint8_t> bytes(data, size);
  const std::atomic<bool> goOn{false};
  auto frames = WTGifDecode::splitFrames(bytes, goOn);
  if (frames.size() > WTGifDecode::kMaxFrames) std::abort();
  for (const AnimatedGifFrame& frame : frames) {
    if (frame.header.size() != 8 || frame.header[0] != 0x21 || frame.header[1] != 0xF9)
      std::abort();
    if (frame.disposalMethod < 0 || frame.disposalMethod > 7) std::abort();
    if (frame.data.empty()) continue;
    if (frame.data.size() < 6 + 7 + 8 + 10 + 1 || frame.data.back() != 0x3B ||
        std::memcmp(frame.data.data(), "GIF89a", 6) != 0) {
      std::abort();
    }
  }
  // Compositing only small screens keeps each run quick; the caps are tested on their own.
  if (size >= 10 && uint32_t(data[6] | data[7] << 8) * uint32_t(data[8] | data[9] << 8) <= 4096) {
    if (auto animation = WTGifDecode::composite(std::move(frames), goOn)) {
      if (animation->snapshots.size() != animation->frames.size()) std::abort();
      for (const auto& frame : animation->frames) {
        if (frame.delay <= 0) std::abort();
      }
    }
  }
  return 0;
}
