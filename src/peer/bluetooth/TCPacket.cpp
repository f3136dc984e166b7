/*
 * Converts between a packet and its wire bytes, with the header written and read byte by byte so
 * the host's byte order does not matter. Decoding leaves the payload as a view, so the unit must
 * outlive the packet.
 */
#include "peer/bluetooth/TCPacket.h"

namespace tw {
namespace {

uint32_t readLE32(const char* p) {
  // Unsigned bytes keep a value of 0x80 or more from being sign-extended into the higher bits.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

}  // namespace

TCPacket::TCPacket(uint32_t id, uint32_t address, uint8_t flag, std::string_view payload)
    : uniqueID(id), blockAddress(address), packetData(payload) {
  packetFlags[0] = flag;
}

std::optional<TCPacket> TCPacket::initWithData(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const uint32_t length = readLE32(bytes.data() + 8);
  // The size check above keeps this subtraction from wrapping. A 528-byte unit must state a length
  // of 512.
  if (bytes.size() - kHeaderSize != length) return std::nullopt;
  TCPacket packet;
  packet.uniqueID = readLE32(bytes.data());
  packet.blockAddress = readLE32(bytes.data() + 4);
  for (size_t i = 0; i < 4; ++i) packet.packetFlags[i] = static_cast<uint8_t>(bytes[12 + i]);
  packet.packetData = bytes.substr(kHeaderSize);
  return packet;
}

void TCPacket::encodeInto(std::string& out) const {
  // The header is put together first and appended in one piece, as each block pays for it.
  char header[kHeaderSize];
  const uint32_t fields[3] = {uniqueID, blockAddress, static_cast<uint32_t>(packetData.size())};
  for (size_t f = 0; f < 3; ++f) {
    for (size_t i = 0; i < 4; ++i)
      header[4 * f + i] = static_cast<char>((fields[f] >> (8 * i)) & 0xff);
  }
  for (size_t i = 0; i < 4; ++i) header[12 + i] = static_cast<char>(packetFlags[i]);
  // The payload must not be a view into this buffer, which is cleared before the payload is
  // appended.
  out.clear();
  out.reserve(kHeaderSize + packetData.size());
  out.append(header, kHeaderSize);
  out.append(packetData);
}

std::string TCPacket::encodeToData() const {
  std::string out;
  encodeInto(out);
  return out;
}

}  // namespace tw
