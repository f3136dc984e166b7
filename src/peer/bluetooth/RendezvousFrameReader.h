// The framing of the rendezvous streams: each frame is a 4-byte little-endian length (of the
// type byte and the payload), a type byte and the payload. The reader takes the bytes of one
// stream as they arrive and hands back whole frames; it holds only what has arrived, so a
// frame announced long but sent short costs what was sent, not what was announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class RendezvousFrameReader {
 public:
  enum Type : uint8_t { kHello = 1, kAccept = 2, kData = 3 };
  struct Frame {
    uint8_t type = 0;
    std::string payload;
  };

  static std::string encode(uint8_t type, std::string_view payload);
  // Appends one encoded frame to `out`.
  static void encodeInto(std::string& out, uint8_t type, std::string_view payload);

  // The largest payload of the stream's first frame and of every later one; a longer frame
  // breaks the stream. The limits hold frame by frame, also within one piece of bytes.
  void setMaxPayload(size_t firstFrame, size_t later) {
    mFirstMax = firstFrame;
    mLaterMax = later;
  }
  // The limit of the next frame.
  size_t maxPayload() const { return mFrames == 0 ? mFirstMax : mLaterMax; }
  // Takes the next bytes of the stream and appends each frame they complete to `frames`.
  // False when the stream broke the framing (a zero length or a frame above the limit): it is
  // to be closed, and the reader takes nothing more.
  bool feed(std::string_view bytes, std::vector<Frame>& frames);
  // Bytes held for a frame not yet whole.
  size_t buffered() const { return mBuffer.size(); }
  bool broken() const { return mBroken; }

 private:
  std::string mBuffer;
  size_t mFirstMax = 0;
  size_t mLaterMax = 0;
  uint64_t mFrames = 0;  // frames read so far
  bool mBroken = false;
};

}  // namespace tw
