// One gzip member in memory around zlib's raw deflate: the inner layer of the cloud XML framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tw {

class GzipUtility {
 public:
  // Largest inflated member accepted; the output grows towards it only as data arrives.
  static constexpr size_t kMaxInflatedSize = size_t{64} << 20;
  // The first output buffer holds the member's ISIZE, but never more than this: ISIZE is the
  // sender's word, and a few forged bytes must not make each decode zero-fill megabytes.
  static constexpr size_t kMaxFirstBuffer = size_t{64} << 10;

  // A member with a fixed 10-byte header (MTIME, XFL and OS 0), level-6 deflate data, then
  // CRC-32 and ISIZE little-endian, of the bytes up to the first NUL (all of them when there is
  // none). nullopt when memory runs out.
  static std::optional<std::vector<uint8_t>> compressDataEx(std::span<const uint8_t> data);

  // Inflates the deflate data that starts at offset 10 (header flags are not honoured).
  // nullopt for a member shorter than 18 bytes, deflate data that is damaged or ends early,
  // output above kMaxInflatedSize, or no memory. A trailer that is missing or does not match is
  // logged and the inflated bytes are returned all the same; `trailerMatches` tells which.
  // `largestBuffer`, when given, receives the largest output buffer the decode held, in bytes.
  static std::optional<std::vector<uint8_t>> decompressDataEx(std::span<const uint8_t> data,
                                                              bool* trailerMatches = nullptr,
                                                              size_t* largestBuffer = nullptr);
};

}  // namespace tw
