#include "peer/bluetooth/RendezvousFrameReader.h"

#include <algorithm>

namespace tw {
namespace {

constexpr size_t kLengthBytes = 4;
// A buffer that once held a large frame gives its memory back.
constexpr size_t kKeepCapacity = 64 * 1024;

uint32_t readLength(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

void RendezvousFrameReader::encodeInto(std::string& out, uint8_t type, std::string_view payload) {
  const auto length = static_cast<uint32_t>(payload.size() + 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.push_back(static_cast<char>(type));
  out.append(payload);
}

std::string RendezvousFrameReader::encode(uint8_t type, std::string_view payload) {
  std::string out;
  out.reserve(kLengthBytes + 1 + payload.size());
  encodeInto(out, type, payload);
  return out;
}

bool RendezvousFrameReader::feed(std::string_view bytes, std::vector<Frame>& frames) {
  if (mBroken) return false;
  const auto refuse = [this](uint32_t length) {
    if (length != 0 && length - 1 <= maxPayload()) return false;
    mBroken = true;
    mBuffer.clear();
    mBuffer.shrink_to_fit();
    return true;
  };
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
      frames.push_back(
          {static_cast<uint8_t>(mBuffer[kLengthBytes]), mBuffer.substr(kLengthBytes + 1)});
      ++mFrames;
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
    frames.push_back({static_cast<uint8_t>(rest[kLengthBytes]),
                      std::string(rest.substr(kLengthBytes + 1, length - 1))});
    ++mFrames;
    rest.remove_prefix(kLengthBytes + size_t{length});
  }
  mBuffer.assign(rest);
  return true;
}

}  // namespace tw
