/*
 * Packs a packet into bytes and unpacks it again. Both directions must keep the same layout: id at
 * offset 0, block address at 4, payload length at 8 and four flag bytes at 12, with the payload
 * from 16.
 */
#include "peer/bluetooth/TCPacket.h"

namespace tw {
namespace {

// Reads through unsigned char so that a byte of 0x80 or more is not sign-extended. The bytes 00 02
// 00 00 give 512.
uint32_t readLE32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void appendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

TCPacket::TCPacket(uint32_t id, uint32_t address, uint8_t flag, std::string_view payload)
    : uniqueID(id), blockAddress(address), packetData(payload) {
  packetFlags[0] = flag;
}

std::optional<TCPacket> TCPacket::initWithData(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const uint32_t length = readLE32(bytes.data() + 8);
  // The size check above keeps this subtraction from wrapping. A 20-byte unit passes only when its
  // length field is 4.
  if (bytes.size() - kHeaderSize != length) return std::nullopt;
  TCPacket packet;
  packet.uniqueID = readLE32(bytes.data());
  packet.blockAddress = readLE32(bytes.data() + 4);
  for (size_t i = 0; i < 4; ++i) packet.packetFlags[i] = static_cast<uint8_t>(bytes[12 + i]);
  packet.packetData = bytes.substr(kHeaderSize);
  return packet;
}

void TCPacket::encodeInto(std::string& out) const {
  out.clear();
  out.reserve(kHeaderSize + packetData.size());
  appendLE32(out, uniqueID);
  appendLE32(out, blockAddress);
  appendLE32(out, static_cast<uint32_t>(packetData.size()));
  for (uint8_t f : packetFlags) out.push_back(static_cast<char>(f));
  out.append(packetData);
}

std::string TCPacket::encodeToData() const {
  std::string out;
  encodeInto(out);
  return out;
}

}  // namespace tw
