// One unit of the message session: a 16-byte little-endian header (id, block address, payload
// length, flags) and its payload. The payload is a view: of the received unit when decoded, of
// the message's own bytes when a block is sent, so no message is ever copied into blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TCPacket {
 public:
  enum Flag : uint8_t { TCPacketFlagData = 0, TCPacketFlagAnnounce = 1, TCPacketFlagReady = 2 };
  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kBlockSize = 512;
  static constexpr std::string_view kReadyPayload = "ok  ";

  TCPacket() = default;
  TCPacket(uint32_t uniqueID, uint32_t blockAddress, uint8_t flag, std::string_view payload);

  // Nothing when the bytes are shorter than the header or their size is not the header plus
  // the payload length. The packet's payload then refers to `bytes`.
  static std::optional<TCPacket> initWithData(std::string_view bytes);
  std::string encodeToData() const;
  // Encodes into `out` (cleared first), so a sender can reuse one buffer for every block.
  void encodeInto(std::string& out) const;

  uint32_t uniqueID = 0;
  uint32_t blockAddress = 0;
  std::array<uint8_t, 4> packetFlags{};
  std::string_view packetData;
  std::string peerID;  // where it came from or goes to; not on the wire
};

}  // namespace tw
