// The bytes of a rendezvous stream come from any process of the user: feed them to the frame
// reader in pieces of the sizes the input picks, with the limits a stream goes through (a small
// one until its first frame, then the unit limit), and check that every frame kept is within
// the limit in force, that the frames and the bytes held add up to what was fed, and that a
// broken stream takes nothing more.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "peer/bluetooth/RendezvousFrameReader.h"
#include "peer/bluetooth/RendezvousSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The first byte: the size of each piece (low bits, 1 to 64) and whether the stream starts
  // with the unit limit already (top bit).
  const size_t piece = (data[0] & 0x3f) + 1;
  tw::RendezvousFrameReader reader;
  const size_t small = 32;
  reader.setMaxPayload(data[0] & 0x80 ? tw::RendezvousSession::kMaxUnitBytes : small,
                       tw::RendezvousSession::kMaxUnitBytes);
  std::vector<tw::RendezvousFrameReader::Frame> frames;
  size_t fed = 0, framed = 0;
  while (!rest.empty()) {
    const std::string_view bytes = rest.substr(0, piece);
    rest.remove_prefix(bytes.size());
    const size_t before = frames.size();
    const bool ok = reader.feed(bytes, frames);
    for (size_t i = before; i < frames.size(); ++i) {
      // The first frame of a stream is held to the small limit, the rest to the unit limit.
      const size_t limit =
          i == 0 && !(data[0] & 0x80) ? small : tw::RendezvousSession::kMaxUnitBytes;
      if (frames[i].payload.size() > limit) std::abort();
      framed += 5 + frames[i].payload.size();
    }
    if (!ok) {
      if (!reader.broken() || reader.buffered() != 0) std::abort();
      const size_t after = frames.size();
      if (reader.feed("more", frames) || frames.size() != after) std::abort();
      break;
    }
    fed += bytes.size();
    if (framed + reader.buffered() != fed) std::abort();
    if (reader.buffered() > 5 + reader.maxPayload()) std::abort();
  }
  // What was read encodes back to the bytes it came from.
  std::string again;
  for (const auto& f : frames) tw::RendezvousFrameReader::encodeInto(again, f.type, f.payload);
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (all.substr(0, again.size()) != again) std::abort();
  return 0;
}
