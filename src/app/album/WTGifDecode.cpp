/*
 * Turns GIF bytes into full-canvas snapshots in two passes. splitFrames walks the blocks and
 * rebuilds each image as a complete one-frame GIF with the original screen size; composite decodes
 * those files, draws them on a shared canvas and copies it after each one. Truncated data keeps
 * the frames found so far, while cancelling discards them all. getAnimationForGifAtUrl runs both
 * passes on a detached thread and posts the outcome to the loop, where the delegate is locked and
 * called. The atomic cancel flag is polled between blocks, sub-blocks and frames, so a stop takes
 * effect at the next check.
 */
#include "app/album/WTGifDecode.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "media/ImageDecoder.h"
#include "rt/Log.h"
#include "ui/MainThread.h"

namespace tw {
namespace {

// Sequential reads over the file's bytes; a read past the end takes nothing.
class GifReader {
 public:
  // Holds a view, not a copy: the bytes must outlive the reader and the pointers taken from it.
  explicit GifReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  const uint8_t* take(size_t count) {
    // pos_ never passes the end, so the subtraction cannot wrap, whereas pos_ + count could. A
    // refused read leaves the position unchanged.
    if (count > bytes_.size() - pos_) return nullptr;
    const uint8_t* at = bytes_.data() + pos_;
    pos_ += count;
    return at;
  }
  int byte() {
    const uint8_t* at = take(1);
    // -1 marks the end of the data and cannot be confused with a byte, which is 0 to 255.
    return at ? *at : -1;
  }
  size_t position() const { return pos_; }
  // Needs from <= to, with both inside the data. Positions taken earlier from this reader meet
  // that.
  std::span<const uint8_t> slice(size_t from, size_t to) const {
    return bytes_.subspan(from, to - from);
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Low byte first: 0x2C, 0x01 is 300.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A table has 2 to the power of (field + 1) entries of three bytes: field 0 gives 6 bytes, field 7
// gives 768.
size_t colourTableBytes(int sizeField) { return (size_t{2} << sizeField) * 3; }

// Walks sub-blocks up to and including the zero-size terminator; false when the data ends first.
bool skipSubBlocks(GifReader& in, const std::atomic<bool>& cancel) {
  for (;;) {
    if (cancel.load()) return false;
    int size = in.byte();
    if (size < 0) return false;
    if (size == 0) return true;
    if (!in.take(static_cast<size_t>(size))) return false;
  }
}

// The global table's size and sort flag are kept apart from the descriptor because readImage
// rewrites the descriptor's packed byte for each frame. One frame's local table therefore does not
// affect the next frame that uses the global one.
struct ScreenState {
  uint8_t descriptor[7] = {};
  const uint8_t* globalTable = nullptr;
  int globalSize = 0;
  int globalSort = 0;
};

enum class Step { kGoOn, kStop };

// After 0x21: a graphic control block (label 0xF9, block size 4) opens a new record; any other
// extension is passed over by its sub-blocks.
Step readExtension(GifReader& in, std::vector<AnimatedGifFrame>& frames,
                   const std::atomic<bool>& cancel) {
  int label = in.byte();
  if (label < 0) return Step::kStop;
  if (label == 0xF9) {
    int size = in.byte();
    if (size < 0) return Step::kStop;
    if (size == 4) {
      const uint8_t* body = in.take(4);
      if (!body) return Step::kStop;
      // Reaching the limit ends the walk, but the records already collected are kept.
      if (frames.size() >= WTGifDecode::kMaxFrames) return Step::kStop;
      AnimatedGifFrame frame;
      // The block is rebuilt with its introducer and terminator, so readImage can copy it
      // unchanged into the one-frame file.
      frame.header = {0x21, 0xF9, 0x04, body[0], body[1], body[2], body[3], 0x00};
      // The delay is in hundredths of a second. The disposal method sits in bits 2 to 4 of the
      // flags: 0x09 gives 2.
      frame.delay = le16(body + 1);
      frame.disposalMethod = (body[0] >> 2) & 7;
      frames.push_back(std::move(frame));
    } else if (size > 0 && !in.take(static_cast<size_t>(size))) {
      return Step::kStop;
    } else if (size == 0) {
      // A size of 0 was already the terminator. Skipping sub-blocks from here would swallow the
      // block that follows.
      return Step::kGoOn;
    }
  }
  // For a control block this consumes the terminator after its four bytes; for other labels it
  // starts at the first sub-block.
  return skipSubBlocks(in, cancel) ? Step::kGoOn : Step::kStop;
}

// After 0x2C: the image goes into the last record as a one-frame file; without a record it is
// read and dropped.
Step readImage(GifReader& in, ScreenState& screen, std::vector<AnimatedGifFrame>& frames,
               const std::atomic<bool>& cancel) {
  // Nine bytes: left, top, width and height as 16-bit values, then the packed flags.
  const uint8_t* descriptor = in.take(9);
  if (!descriptor) return Step::kStop;
  uint8_t packed = descriptor[8];
  bool local = (packed & 0x80) != 0;
  const uint8_t* table = screen.globalTable;
  int sizeField = screen.globalSize;
  int sort = screen.globalSort;
  if (local) {
    sizeField = packed & 7;
    sort = (packed >> 5) & 1;
    // A local table stands in for the global one for this image only. It has to be read even if
    // the image is dropped later, to reach the image data.
    table = in.take(colourTableBytes(sizeField));
    if (!table) return Step::kStop;
  }
  // Marked before the code size byte, so the slice copied below runs from that byte through the
  // zero terminator.
  size_t dataStart = in.position();
  if (in.byte() < 0) return Step::kStop;  // LZW minimum code size
  if (!skipSubBlocks(in, cancel)) return Step::kStop;
  size_t dataEnd = in.position();
  if (frames.empty()) return Step::kGoOn;

  AnimatedGifFrame& frame = frames.back();
  frame.area = {static_cast<float>(le16(descriptor)), static_cast<float>(le16(descriptor + 2)),
                static_cast<float>(le16(descriptor + 4)), static_cast<float>(le16(descriptor + 6))};
  // Without any colour table the screen must not claim one.
  uint8_t tableFlag = table ? 0x80 : 0x00;
  // The frame's table is written as the global table of the new file, so its flag, sort bit and
  // size go into the screen's packed byte, and only bits 4 to 6 are kept. With 0xF7 and an
  // unsorted table of size field 3, the result is 0xF3.
  screen.descriptor[4] = static_cast<uint8_t>((screen.descriptor[4] & 0x70) | tableFlag |
                                              (sort << 3) | (table ? sizeField : 0));
  static constexpr uint8_t kSignature[] = {'G', 'I', 'F', '8', '9', 'a'};
  std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));
  out.insert(out.end(), screen.descriptor, screen.descriptor + 7);
  if (table) out.insert(out.end(), table, table + colourTableBytes(sizeField));
  out.insert(out.end(), frame.header.begin(), frame.header.end());
  out.push_back(0x2C);
  out.insert(out.end(), descriptor, descriptor + 8);
  // Only the interlace flag survives. The local table flag and size must be cleared, because the
  // table now stands before the image and the decoder would otherwise read image data as colours.
  out.push_back(packed & 0x40);
  std::span<const uint8_t> imageData = in.slice(dataStart, dataEnd);
  out.insert(out.end(), imageData.begin(), imageData.end());
  out.push_back(0x3B);
  frame.data = std::move(out);
  return Step::kGoOn;
}

}  // namespace

namespace {

struct PixelRect {
  uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Limits the frame's area to the canvas: left 90 and width 20 on a canvas 100 wide give 90 to 100.
// Left never exceeds right, nor top bottom, so the loops and the width subtraction in clear()
// cannot wrap; an area wholly outside becomes empty.
PixelRect clipToCanvas(const GifFrameArea& area, const media::Bitmap& canvas) {
  auto clamp = [](float v, uint32_t limit) {
    return static_cast<uint32_t>(std::clamp(v, 0.0f, static_cast<float>(limit)));
  };
  PixelRect r;
  r.left = clamp(area.left, canvas.width());
  r.top = clamp(area.top, canvas.height());
  r.right = clamp(area.left + area.width, canvas.width());
  r.bottom = clamp(area.top + area.height, canvas.height());
  return r;
}

// Source-over of premultiplied pixels, limited to `rect`.
void drawOver(media::Bitmap& canvas, const media::Bitmap& picture, const PixelRect& rect) {
  for (uint32_t y = rect.top; y < rect.bottom; ++y) {
    for (uint32_t x = rect.left; x < rect.right; ++x) {
      // The same coordinates index both bitmaps, so they must have equal sizes, which composite
      // checks first.
      const uint8_t* s = picture.pixel(x, y);
      uint8_t* d = canvas.pixel(x, y);
      // An opaque source pixel has keep 0 and replaces the canvas pixel. A transparent one adds
      // nothing and has keep 255, leaving the canvas as it was. Alpha is blended like the colours.
      unsigned keep = 255u - s[3];
      for (int c = 0; c < 4; ++c) {
        d[c] = static_cast<uint8_t>(s[c] + media::Bitmap::premultiply(d[c], keep));
      }
    }
  }
}

void clear(media::Bitmap& canvas, const PixelRect& rect) {
  for (uint32_t y = rect.top; y < rect.bottom; ++y) {
    std::memset(canvas.pixel(rect.left, y), 0,
                media::Bitmap::kBytesPerPixel * (rect.right - rect.left));
  }
}

}  // namespace

bool WTGifDecode::isGifImage(std::span<const uint8_t> bytes) {
  // Tests only the part shared by the GIF87a and GIF89a signatures; the length check keeps memcmp
  // inside the data.
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "GIF8", 4) == 0;
}

std::vector<AnimatedGifFrame> WTGifDecode::splitFrames(std::span<const uint8_t> bytes,
                                                       const std::atomic<bool>& cancel) {
  std::vector<AnimatedGifFrame> frames;
  if (!isGifImage(bytes)) return frames;
  GifReader in(bytes);
  ScreenState screen;
  if (!in.take(6)) return frames;
  const uint8_t* descriptor = in.take(7);
  if (!descriptor) return frames;
  std::memcpy(screen.descriptor, descriptor, 7);
  uint8_t packed = descriptor[4];
  screen.globalSort = (packed >> 3) & 1;
  screen.globalSize = packed & 7;
  if (packed & 0x80) {
    screen.globalTable = in.take(colourTableBytes(screen.globalSize));
    if (!screen.globalTable) return frames;
  }
  for (;;) {
    if (cancel.load()) return {};
    int block = in.byte();
    if (block < 0 || block == 0x3B) break;
    Step step = Step::kGoOn;
    // A byte that starts no known block is passed over, and the walk tries the next one.
    if (block == 0x2C) step = readImage(in, screen, frames, cancel);
    if (block == 0x21) step = readExtension(in, frames, cancel);
    if (step == Step::kStop) break;
  }
  // The readers return kStop both for cancelling and for data that ends early. This check tells
  // them apart, so only the latter returns its frames.
  if (cancel.load()) return {};
  return frames;
}

std::optional<GifAnimation> WTGifDecode::composite(std::vector<AnimatedGifFrame> frames,
                                                   const std::atomic<bool>& cancel,
                                                   uint64_t maxSnapshotBytes) {
  media::DecodeOptions options;
  // The limit of 16,777,216 pixels, as in a 4096 by 4096 screen, is handed to the decoder.
  options.maxPixels = kMaxCanvasPixels;
  GifAnimation result;
  media::Bitmap canvas;
  uint64_t snapshotBytes = 0;
  for (AnimatedGifFrame& frame : frames) {
    if (cancel.load()) return std::nullopt;
    // A control block that no image followed leaves a record without data.
    if (frame.data.empty()) continue;
    media::DecodeResult decoded = media::ImageDecoder::decode(frame.data, options);
    // A frame that does not decode is left out with its own record, so the later pictures
    // keep their own areas, disposals and delays.
    if (!decoded.ok()) continue;
    const media::Bitmap& picture = decoded.bitmap;
    // The first frame that decodes sets the canvas size. Later pictures must match it, since
    // drawing uses one set of coordinates for both.
    if (canvas.empty()) {
      std::optional<media::Bitmap> made = media::Bitmap::create(picture.width(), picture.height());
      if (!made) return std::nullopt;
      canvas = std::move(*made);
    }
    if (picture.width() != canvas.width() || picture.height() != canvas.height()) continue;
    // Checked before the copy is made. With 4,000,000 bytes per canvas, the default limit of
    // 134,217,728 admits 33 snapshots; the animation then ends there and keeps those it has.
    if (snapshotBytes + canvas.byteSize() > maxSnapshotBytes) break;

    PixelRect area = clipToCanvas(frame.area, canvas);
    PixelRect whole{0, 0, canvas.width(), canvas.height()};
    std::optional<media::Bitmap> before;
    if (frame.disposalMethod == 3) {
      // Method 3 brings back what was there before this frame, so the copy must be taken before
      // drawing.
      before = canvas.clone();
      if (!before) break;
    }
    // Methods 1 to 3 draw only inside the frame's area; 0 and the values above 3 draw the whole
    // picture.
    bool limited = frame.disposalMethod >= 1 && frame.disposalMethod <= 3;
    drawOver(canvas, picture, limited ? area : whole);
    // A zero delay becomes a tenth of a second and is stored in the record too. Delays of 0 and 5
    // add up to 0.15 seconds.
    if (frame.delay <= 0) frame.delay = 10;
    // Copied before disposal: the snapshot is what the viewer sees, while disposal prepares the
    // canvas for the next frame.
    std::optional<media::Bitmap> snapshot = canvas.clone();
    if (!snapshot) break;
    snapshotBytes += snapshot->byteSize();
    result.snapshots.push_back(std::move(*snapshot));
    result.totalSeconds += frame.delay / 100.0;
    if (frame.disposalMethod == 2) clear(canvas, area);
    // GIF pixels are opaque or transparent, so restoring the copy is the same as clearing the
    // area and drawing the copy over the canvas.
    if (frame.disposalMethod == 3) canvas = std::move(*before);
    // Moved last, as the steps above still read the record. Skipped frames never get here, so
    // frames and snapshots keep matching indexes.
    result.frames.push_back(std::move(frame));
  }
  if (result.snapshots.empty()) return std::nullopt;
  return result;
}

std::optional<GifAnimation> WTGifDecode::decode(std::span<const uint8_t> bytes,
                                                const std::atomic<bool>& cancel) {
  std::vector<AnimatedGifFrame> frames = splitFrames(bytes, cancel);
  if (frames.empty()) return std::nullopt;
  return composite(std::move(frames), cancel);
}

void WTGifDecode::getAnimationForGifAtUrl(const std::filesystem::path& path,
                                          std::weak_ptr<GifDecodeDelegate> observer,
                                          std::shared_ptr<rt::RunLoop> loop) {
  // exchange tests and sets in one step, so a call made while a worker is active returns without
  // touching its loop or observer.
  if (running_.exchange(true)) return;
  // Both fields are set before the thread starts, since the worker uses loop_ without a lock.
  loop_ = loop ? std::move(loop) : ui::mainLoopShared();
  delegate_ = std::move(observer);
  // Detached and owning the decoder: it hands its result to the loop, so joining it from the
  // loop's thread could wait forever.
  auto self = shared_from_this();
  std::thread([self, path] {
    self->run(path);
    // The worker is finished here, but the posted result may still be waiting on the loop, so
    // isRunning() can be false before the delegate hears anything.
    self->running_.store(false);
  }).detach();
}

void WTGifDecode::stopDecode() {
  delegate_.reset();
  // The flag is not cleared again, so a stopped decoder delivers nothing from a later call either.
  cancelled_.store(true);
}

void WTGifDecode::run(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  // The error must be tested first: on failure file_size returns the largest possible value, not a
  // real size.
  if (!error && size <= kMaxFileBytes) {
    bytes.resize(size);
    std::ifstream in(path, std::ios::binary);
    // A short read, as when the file shrank after its size was taken, drops everything. Empty
    // bytes skip decoding and are reported as no animation, as are unreadable and oversized files.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) bytes.clear();
  } else if (!error) {
    rt::logf("gif: %llu bytes is too large to animate", static_cast<unsigned long long>(size));
  }
  std::optional<GifAnimation> animation;
  if (!bytes.empty()) animation = decode(bytes, cancelled_);
  if (cancelled_.load()) return;
  auto self = shared_from_this();
  // Held through a shared pointer, so copying the posted function does not copy the bitmaps.
  auto shared = std::make_shared<std::optional<GifAnimation>>(std::move(animation));
  loop_->post([self, shared] {
    auto delegate = self->delegate_.lock();
    // Tested again on the loop, because stopDecode may have run between the post and this call.
    if (!delegate || self->cancelled_.load()) return;
    if (!*shared) {
      delegate->GifHasNoAnimation();
      return;
    }
    std::vector<ui::ImagePtr> frames;
    frames.reserve((*shared)->snapshots.size());
    for (media::Bitmap& snapshot : (*shared)->snapshots) {
      // Each snapshot is moved into its image, so the pixels need not be held twice.
      frames.push_back(ui::Image::fromBitmap(std::move(snapshot)));
    }
    delegate->GifFrameArrayRet(frames, (*shared)->totalSeconds);
  });
}

}  // namespace tw
