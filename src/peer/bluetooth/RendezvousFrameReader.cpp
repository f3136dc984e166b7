/*
 * Writes frames by appending to a caller's string, and reads them by wrapping feedEach in a sink
 * that collects owned copies.
 */
#include "peer/bluetooth/RendezvousFrameReader.h"

#include <algorithm>

namespace tw {

void RendezvousFrameReader::encodeInto(std::string& out, uint8_t type, std::string_view payload) {
  // An empty payload gives 1, not the zero that refuse() rejects; 299 bytes give 300, sent as 2c
  // 01 00 00.
  const auto length = static_cast<uint32_t>(payload.size() + 1);
  const char header[kLengthBytes + 1] = {
      static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
      static_cast<char>((length >> 16) & 0xff), static_cast<char>((length >> 24) & 0xff),
      static_cast<char>(type)};
  out.append(header, sizeof header);
  out.append(payload);
}

std::string RendezvousFrameReader::encode(uint8_t type, std::string_view payload) {
  std::string out;
  out.reserve(kLengthBytes + 1 + payload.size());
  encodeInto(out, type, payload);
  return out;
}

bool RendezvousFrameReader::feed(std::string_view bytes, std::vector<Frame>& frames) {
  return feedEach(bytes, [&frames](uint8_t type, std::string_view payload) {
    // Copied because the view may point into the caller's bytes or mBuffer, which is cleared next.
    frames.push_back({type, std::string(payload)});
    return true;
  });
}

}  // namespace tw
