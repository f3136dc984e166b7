/*
 * Puts one incoming message together from blocks that may arrive in any order or more than once.
 * storeBlock checks a block against the announced length, grows the buffer to reach it and counts
 * it off; the message is whole when no block is missing.
 */
#include "peer/bluetooth/TCFile.h"

#include <algorithm>
#include <cstring>

#include "peer/bluetooth/TCPacket.h"

namespace tw {
namespace {

// Rounds up: 1200 bytes give (1200 + 511) / 512 = 3 blocks, and 0 bytes give none.
size_t blockCount(uint64_t length) {
  return static_cast<size_t>((length + TCPacket::kBlockSize - 1) / TCPacket::kBlockSize);
}

}  // namespace

std::vector<uint64_t> TCFile::blocksWithDataLength(uint64_t length) {
  std::vector<uint64_t> blocks;
  blocks.reserve(blockCount(length));
  for (uint64_t offset = 0; offset < length; offset += TCPacket::kBlockSize)
    blocks.push_back(offset);
  return blocks;
}

TCFile::TCFile(uint64_t length, uint32_t id, std::string peer)
    : uniqueID(id),
      totalLength(length),
      peerID(std::move(peer)),
      mHave(blockCount(length), false),
      mMissing(blockCount(length)) {}

size_t TCFile::growthFor(uint64_t address, size_t length) const {
  const uint64_t end = address + length;
  return end > totalData.size() ? static_cast<size_t>(end - totalData.size()) : 0;
}

bool TCFile::storeBlock(uint64_t address, std::string_view payload) {
  if (address % TCPacket::kBlockSize != 0 || address >= totalLength) return false;
  // The last block may be short: for 1200 bytes, the one at 1024 must hold exactly 176.
  const uint64_t expected = std::min<uint64_t>(TCPacket::kBlockSize, totalLength - address);
  if (payload.size() != expected) return false;
  const uint64_t end = address + payload.size();
  if (end > totalData.size()) {
    // Doubling, but never past the announced length.
    if (end > totalData.capacity()) {
      // With capacity 1024, an end of 1536 and a length of 1800, this asks for 1800 rather than
      // 2048.
      totalData.reserve(static_cast<size_t>(
          std::min<uint64_t>(totalLength, std::max<uint64_t>(end, 2 * totalData.capacity()))));
    }
    totalData.resize(static_cast<size_t>(end));
  }
  std::memcpy(totalData.data() + address, payload.data(), payload.size());
  const size_t index = static_cast<size_t>(address / TCPacket::kBlockSize);
  // A repeated block overwrites its bytes but is not counted off twice.
  if (!mHave[index]) {
    mHave[index] = true;
    --mMissing;
  }
  return true;
}

}  // namespace tw
