// Content id: the SHA-1 of small content, or of three 20 KiB samples of large content. It must
// agree with the cloud drive's cid of the same file, which is how backed-up photos are recognised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw {

inline constexpr size_t kCidDigestSize = 20;
inline constexpr uint64_t kCidThreshold = 61440;   // from here on, content is sampled
inline constexpr uint64_t kCidSampleSize = 20480;  // samples at 0, n / 3 and n - 20480

// Digest of the file at `path` into `out` (20 bytes). Returns 0, or
//  -1 bad argument or the file cannot be opened as a regular file,
//  -2 empty file, -3 no room for a small file, -4 a small file read short,
//  -5 no room for a sample, -6 a sample read short.
// Lengths and offsets are 64-bit, so files of 2 GiB and more are sampled at their true offsets
// (whether the drive service samples such files the same way is not known).
int tw_calc_file_cid(const char* path, uint8_t* out);

// The same rule over a buffer. Returns 0, -1 when `out` is null or `buf` is null with a non-zero
// length, -3 or -5 when the digest cannot get its memory. A length of 0 digests nothing.
int tw_calc_buf_cid(const uint8_t* buf, uint32_t len, uint8_t* out);
int tw_calc_buf_cid(std::span<const uint8_t> buf, uint8_t* out);

// Writes two upper-case hex digits per byte while both the bytes and `outLen` characters of room
// last. Writes no terminator. Always 0.
int tw_str2hex(const uint8_t* bytes, size_t count, char* out, size_t outLen);

}  // namespace tw
