// Splits an animated GIF into its frames, lets the image layer decode each frame as a one-frame
// GIF file, and composites them by disposal method into one full picture per frame. The input is
// a file sent by a peer: every read is bounded by the buffer, and the frame count, canvas size and
// total snapshot memory are capped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/album/AnimatedGifFrame.h"
#include "media/Bitmap.h"
#include "rt/RunLoop.h"
#include "ui/Image.h"

namespace tw {

struct GifAnimation {
  // The frames shown, each paired with the snapshot of the canvas after it; delays of 0 are
  // already raised to 10.
  std::vector<AnimatedGifFrame> frames;
  std::vector<media::Bitmap> snapshots;
  // Sum of the shown frames' delays, in seconds.
  double totalSeconds = 0;
};

// Hears the result of WTGifDecode::getAnimationForGifAtUrl, on the main loop. Not owned.
class GifDecodeDelegate {
 public:
  virtual ~GifDecodeDelegate() = default;
  // The snapshots, one per frame, and the total play time.
  virtual void GifFrameArrayRet(const std::vector<ui::ImagePtr>& frames, double totalSeconds) {
    (void)frames;
    (void)totalSeconds;
  }
  // The file holds no animation (a still GIF has no control block, or nothing decoded): the
  // page may still show it as a picture.
  virtual void GifHasNoAnimation() {}
};

class WTGifDecode : public std::enable_shared_from_this<WTGifDecode> {
 public:
  // Frames beyond this are not read.
  static constexpr size_t kMaxFrames = 1000;
  // The logical screen may hold at most this many pixels.
  static constexpr uint64_t kMaxCanvasPixels = uint64_t{16} << 20;
  // Snapshots stop being added once they would take more than this: about the picture budget
  // of the largest device, as every snapshot stays in memory while the animation plays.
  static constexpr uint64_t kMaxSnapshotBytes = uint64_t{128} << 20;

  static bool isGifImage(std::span<const uint8_t> bytes);

  // One record per graphic control block, in file order. Empty for data that is not a GIF, or
  // when `cancel` was set.
  static std::vector<AnimatedGifFrame> splitFrames(std::span<const uint8_t> bytes,
                                                   const std::atomic<bool>& cancel);

  // nullopt when nothing decodes, the canvas is too large, or `cancel` was set.
  static std::optional<GifAnimation> composite(std::vector<AnimatedGifFrame> frames,
                                               const std::atomic<bool>& cancel,
                                               uint64_t maxSnapshotBytes = kMaxSnapshotBytes);

  static std::optional<GifAnimation> decode(std::span<const uint8_t> bytes,
                                            const std::atomic<bool>& cancel);

  // Files larger than this are not read.
  static constexpr uint64_t kMaxFileBytes = uint64_t{64} << 20;

  static std::shared_ptr<WTGifDecode> create() { return std::make_shared<WTGifDecode>(); }

  // Reads and decodes the file on a worker thread of its own; the result goes to `observer` on
  // `loop` (the main loop by default), unless stopDecode() came first. Once per decoder.
  void getAnimationForGifAtUrl(const std::filesystem::path& path,
                               std::weak_ptr<GifDecodeDelegate> observer,
                               std::shared_ptr<rt::RunLoop> loop = nullptr);
  // On the loop's thread: the observer is forgotten first, so a result already on its way
  // reaches nobody, then the worker stops at its next check.
  void stopDecode();
  bool isRunning() const { return running_.load(); }

 private:
  void run(const std::filesystem::path& path);

  std::atomic<bool> cancelled_{false};
  std::atomic<bool> running_{false};
  std::shared_ptr<rt::RunLoop> loop_;
  std::weak_ptr<GifDecodeDelegate> delegate_;  // touched only on loop_'s thread
};

}  // namespace tw
