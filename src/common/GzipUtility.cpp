/*
 * Packs bytes into a gzip member and unpacks one, writing and reading the gzip header and trailer
 * by hand around zlib's raw deflate stream. Both directions run the same kind of loop: offer zlib
 * a chunk of input and the free output room, advance by what it consumed and produced, and enlarge
 * the buffer when it is full. Packing stops at the first NUL byte, so binary data does not survive
 * a round trip whole. Unpacking limits the output size and treats the trailer as advice.
 */
#include "common/GzipUtility.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "rt/Log.h"

namespace tw {
namespace {

constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;
constexpr uInt kMaxChunk = UINT_MAX;  // zlib counts in 32-bit units
constexpr size_t kMinFirstBuffer = 1024;

// Writes the low byte first whatever the machine's byte order: 0x12345678 is stored as 78 56 34
// 12.
void putLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t getLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Ends the zlib stream on each way out, exceptions included. `live` is set after a successful
// init, so a failed one is not ended. Must not be copied: both copies would end the same zlib
// state.
struct DeflateStream {
  z_stream zs{};
  bool live = false;
  ~DeflateStream() {
    if (live) deflateEnd(&zs);
  }
};

struct InflateStream {
  z_stream zs{};
  bool live = false;
  ~InflateStream() {
    if (live) inflateEnd(&zs);
  }
};

}  // namespace

std::optional<std::vector<uint8_t>> GzipUtility::compressDataEx(std::span<const uint8_t> data) {
  const uint8_t* in = data.data();
  size_t n = data.size();
  if (n > 0) {
    if (const void* nul = std::memchr(in, 0, n)) n = static_cast<const uint8_t*>(nul) - in;
  }

  DeflateStream s;
  // Negative window bits select raw deflate with a 32 KiB window and no zlib header or checksum,
  // which is why the gzip header and trailer are added here.
  if (deflateInit2(&s.zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  s.live = true;

  try {
    // deflateBound() depends on the stream's settings, so it is asked after the init. With the
    // header and trailer added, the buffer normally needs no growth.
    std::vector<uint8_t> out(kHeaderSize + deflateBound(&s.zs, n) + kTrailerSize);
    static constexpr uint8_t kHeader[kHeaderSize] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(out.data(), kHeader, kHeaderSize);

    size_t inPos = 0;
    size_t outPos = kHeaderSize;
    for (;;) {
      size_t inChunk = std::min<size_t>(n - inPos, kMaxChunk);
      // Z_FINISH may be given only with the final chunk. Empty input is final at once and still
      // yields a valid member of 20 bytes: 10 of header, 2 of deflate data and 8 of trailer.
      bool last = inPos + inChunk == n;
      if (out.size() - kTrailerSize == outPos) out.resize(out.size() * 2);
      size_t outRoom = std::min<size_t>(out.size() - kTrailerSize - outPos, kMaxChunk);
      s.zs.next_in = const_cast<Bytef*>(in + inPos);
      s.zs.avail_in = static_cast<uInt>(inChunk);
      s.zs.next_out = out.data() + outPos;
      s.zs.avail_out = static_cast<uInt>(outRoom);
      int rc = deflate(&s.zs, last ? Z_FINISH : Z_NO_FLUSH);
      inPos += inChunk - s.zs.avail_in;
      outPos += outRoom - s.zs.avail_out;
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR with no output room left just means the buffer is full; the next pass doubles
      // it and goes on.
      if (rc == Z_OK || (rc == Z_BUF_ERROR && s.zs.avail_out == 0)) continue;
      return std::nullopt;  // no progress with room to spare: the stream is wedged
    }

    out.resize(outPos + kTrailerSize);
    putLe32(out.data() + outPos, static_cast<uint32_t>(crc32_z(0, in, n)));
    // The length is stored modulo 2^32, as the gzip format defines it.
    putLe32(out.data() + outPos + 4, static_cast<uint32_t>(n));
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::vector<uint8_t>> GzipUtility::decompressDataEx(std::span<const uint8_t> data,
                                                                  bool* trailerMatches,
                                                                  size_t* largestBuffer) {
  if (trailerMatches != nullptr) *trailerMatches = false;
  if (largestBuffer != nullptr) *largestBuffer = 0;
  if (data.size() < kHeaderSize + kTrailerSize) return std::nullopt;
  const uint8_t* in = data.data() + kHeaderSize;
  const size_t inSize = data.size() - kHeaderSize;

  // One byte over the limit tells a member of exactly the limit from a larger one.
  const size_t hardCap = kMaxInflatedSize + 1;
  // The member's own ISIZE is the likely output size, but only a small hint: beyond the first
  // buffer the output doubles as inflated bytes arrive, so memory follows the data.
  const size_t claimed = getLe32(data.data() + data.size() - 4);
  // An ISIZE of 100 gives a buffer of 1024 bytes, and one of 5,000,000 gives 65,536. Trailing
  // bytes after the member can make this value meaningless, which costs some doublings but no
  // correctness.
  const size_t initial = std::clamp(claimed, kMinFirstBuffer, kMaxFirstBuffer);

  InflateStream s;
  if (inflateInit2(&s.zs, -15) != Z_OK) return std::nullopt;
  s.live = true;

  try {
    std::vector<uint8_t> out(initial);
    auto noteBuffer = [&] {
      if (largestBuffer != nullptr) *largestBuffer = std::max(*largestBuffer, out.capacity());
    };
    noteBuffer();
    size_t inPos = 0;
    size_t produced = 0;
    for (;;) {
      if (produced == out.size()) {
        if (out.size() == hardCap) {
          rt::logf("gzip member inflates to more than %zu bytes; refused", kMaxInflatedSize);
          return std::nullopt;
        }
        // From 65,536 the size doubles ten times to 64 MiB, and then grows by a single byte to
        // hardCap. Filling that byte proves that the member is too large.
        out.resize(std::min(hardCap, out.size() * 2));
        noteBuffer();
      }
      size_t inChunk = std::min<size_t>(inSize - inPos, kMaxChunk);
      size_t outRoom = out.size() - produced;  // below 4 GiB: bounded by hardCap
      s.zs.next_in = const_cast<Bytef*>(in + inPos);
      s.zs.avail_in = static_cast<uInt>(inChunk);
      s.zs.next_out = out.data() + produced;
      s.zs.avail_out = static_cast<uInt>(outRoom);
      int rc = inflate(&s.zs, Z_NO_FLUSH);
      inPos += inChunk - s.zs.avail_in;
      produced += outRoom - s.zs.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_OK || (rc == Z_BUF_ERROR && s.zs.avail_out == 0)) continue;
      // Damaged data, or no progress with room to spare: the input ended inside the deflate data.
      return std::nullopt;
    }
    // Needed besides the check in the loop: the stream can end exactly as it fills the extra byte,
    // before the loop sees a full buffer.
    if (produced > kMaxInflatedSize) {
      rt::logf("gzip member inflates to more than %zu bytes; refused", kMaxInflatedSize);
      return std::nullopt;
    }

    // The trailer follows the deflate data only if the member has room for it.
    const size_t trailerAt = inPos;
    // The trailer is looked for where inflate() stopped, not at the end of the data, so bytes
    // after the member do not disturb the check. When it is incomplete, `trailerMatches` keeps the
    // false set at the start.
    if (inSize - trailerAt < kTrailerSize) {
      rt::logf("gzip member of %zu bytes has no complete trailer", data.size());
    } else {
      uint32_t crc = getLe32(in + trailerAt);
      uint32_t isize = getLe32(in + trailerAt + 4);
      uint32_t ourCrc = static_cast<uint32_t>(crc32_z(0, out.data(), produced));
      bool match = crc == ourCrc && isize == static_cast<uint32_t>(produced);
      if (!match)
        rt::logf("gzip trailer mismatch: crc %08x isize %u, inflated crc %08x size %zu", crc, isize,
                 ourCrc, produced);
      if (trailerMatches != nullptr) *trailerMatches = match;
    }

    out.resize(produced);
    // Gives memory back when less than half is used, as with 100 bytes in the 1024-byte buffer.
    if (out.capacity() / 2 > produced) out.shrink_to_fit();
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tw
