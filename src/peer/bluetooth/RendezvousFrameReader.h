// The framing of the rendezvous streams: each frame is a 4-byte little-endian length (of the
// type byte and the payload), a type byte and the payload. The reader takes the bytes of one
// stream as they arrive and hands back whole frames; it holds only what has arrived, so a
// frame announced long but sent short costs what was sent, not what was announced.
#pragma once

#include <algorithm>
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
  // The same, handing each frame to `sink(type, payload)` as a view that lasts for the call
  // only; a sink answering false breaks the stream there.
  template <typename Sink>
  bool feedEach(std::string_view bytes, Sink&& sink);
  // Bytes held for a frame not yet whole.
  size_t buffered() const { return mBuffer.size(); }
  bool broken() const { return mBroken; }

 private:
  static constexpr size_t kLengthBytes = 4;
  // A buffer that once held a large frame gives its memory back.
  static constexpr size_t kKeepCapacity = 64 * 1024;

  static uint32_t readLength(std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  // True (and the stream broken) when a frame of that length may not come next.
  bool refuse(uint32_t length) {
    if (length != 0 && length - 1 <= maxPayload()) return false;
    breakStream();
    return true;
  }
  void breakStream() {
    mBroken = true;
    mBuffer.clear();
    mBuffer.shrink_to_fit();
  }

  std::string mBuffer;
  size_t mFirstMax = 0;
  size_t mLaterMax = 0;
  uint64_t mFrames = 0;  // frames read so far
  bool mBroken = false;
};

template <typename Sink>
bool RendezvousFrameReader::feedEach(std::string_view bytes, Sink&& sink) {
  if (mBroken) return false;
  std::string_view rest = bytes;
  // First the frame held from before, taking from the new bytes only what it still lacks.
  while (!mBuffer.empty() && !rest.empty()) {
    if (mBuffer.size() < kLengthBytes) {
      const size_t take = std::min(kLengthBytes - mBuffer.size(), rest.size());
      mBuffer.append(rest.substr(0, take));
      rest.remove_prefix(take);
      if (mBuffer.size() < kLengthBytes) return true;
      if (refuse(readLength(mBuffer))) return false;
    }
    const size_t whole = kLengthBytes + readLength(mBuffer);
    const size_t take = std::min(whole - mBuffer.size(), rest.size());
    mBuffer.append(rest.substr(0, take));
    rest.remove_prefix(take);
    if (mBuffer.size() == whole) {
      ++mFrames;
      if (!sink(static_cast<uint8_t>(mBuffer[kLengthBytes]),
                std::string_view(mBuffer).substr(kLengthBytes + 1))) {
        breakStream();
        return false;
      }
      mBuffer.clear();
      if (mBuffer.capacity() > kKeepCapacity) mBuffer.shrink_to_fit();
    }
  }
  if (!mBuffer.empty()) return true;
  // Then whole frames straight from the new bytes, without copying them into the buffer.
  while (rest.size() >= kLengthBytes) {
    const uint32_t length = readLength(rest);
    if (refuse(length)) return false;
    if (rest.size() < kLengthBytes + size_t{length}) break;
    ++mFrames;
    if (!sink(static_cast<uint8_t>(rest[kLengthBytes]),
              rest.substr(kLengthBytes + 1, length - 1))) {
      breakStream();
      return false;
    }
    rest.remove_prefix(kLengthBytes + size_t{length});
  }
  mBuffer.assign(rest);
  return true;
}

}  // namespace tw
