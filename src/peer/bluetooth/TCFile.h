// One incoming message being put together from its blocks. The buffer grows as blocks arrive
// (to the end of the furthest block so far), so an announced length costs nothing until data
// comes; the missing blocks are kept as one flag per 512-byte block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TCFile {
 public:
  // The offsets of the blocks of a message of that length: 0, 512, 1024, ...; none for 0.
  static std::vector<uint64_t> blocksWithDataLength(uint64_t length);

  TCFile(uint64_t length, uint32_t uniqueID, std::string peerID);

  // Stores a block. False (nothing stored) unless it is one of the message's blocks exactly:
  // an aligned address inside the length and the block's full size.
  bool storeBlock(uint64_t address, std::string_view payload);
  bool complete() const { return mMissing == 0; }
  // How much storing the block would grow the buffer by.
  size_t growthFor(uint64_t address, size_t length) const;
  size_t missingBlocks() const { return mMissing; }

  const uint32_t uniqueID;
  const uint64_t totalLength;
  const std::string peerID;
  std::string totalData;

 private:
  std::vector<bool> mHave;
  size_t mMissing;
};

}  // namespace tw
