/*
 * Computes a SHA-1 content id for a file or for bytes in memory. Content below the threshold is
 * hashed whole, longer content through three fixed-size samples. The file and buffer routes take
 * their sample positions from one helper, so the same non-empty bytes give the same digest by
 * either. A small file is read into memory and handed to the buffer route, while a large one has
 * just its samples read.
 */
#include "common/tw_cid.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

namespace tw {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Closes the descriptor on each return path of the file routine. Copying is deleted because a
// second owner would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads up to `len` bytes at `offset`; returns how many arrived before end of file or an error.
uint64_t readAt(int fd, uint8_t* buf, uint64_t len, uint64_t offset) {
  uint64_t got = 0;
  // pread may deliver less than was asked for, so the loop goes on from where it stopped. An
  // interrupted call is retried; 0 means end of file.
  while (got < len) {
    ssize_t r = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<uint64_t>(r);
  }
  return got;
}

// Returns false and leaves the offsets unset below the threshold. At exactly 61440 bytes the
// offsets are 0, 20480 and 40960, so the samples cover the content once without a gap; longer
// content has unsampled bytes between them.
bool sampleOffsets(uint64_t n, uint64_t offsets[3]) {
  if (n < kCidThreshold) return false;
  offsets[0] = 0;
  offsets[1] = n / 3;
  offsets[2] = n - kCidSampleSize;
  return true;
}

int digestBuffer(const uint8_t* buf, uint64_t len, uint8_t* out) {
  uint64_t offsets[3];
  if (!sampleOffsets(len, offsets)) {
    // Gives the digest call a valid address when empty content comes with a null pointer.
    static const uint8_t kNothing = 0;
    return EVP_Digest(len > 0 ? buf : &kNothing, len, out, nullptr, EVP_sha1(), nullptr) == 1 ? 0
                                                                                              : -3;
  }
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return -5;
  // Successive updates hash like one joined block, which keeps this equal to the single call over
  // the joined samples in the file routine.
  for (uint64_t off : offsets)
    if (EVP_DigestUpdate(ctx.get(), buf + off, kCidSampleSize) != 1) return -5;
  if (EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1) return -5;
  return 0;
}

}  // namespace

int tw_calc_file_cid(const char* path, uint8_t* out) {
  if (path == nullptr || *path == '\0' || out == nullptr) return -1;
  // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below as not a regular file.
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return -1;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  uint64_t n = static_cast<uint64_t>(st.st_size);

  uint64_t offsets[3];
  if (!sampleOffsets(n, offsets)) {
    if (n == 0) return -2;
    std::vector<uint8_t> whole;
    try {
      whole.resize(n);
    } catch (const std::bad_alloc&) {
      return -3;
    }
    // The size was taken earlier, so a file that has shrunk since then comes up short here.
    if (readAt(fd.get(), whole.data(), n, 0) != n) return -4;
    return digestBuffer(whole.data(), n, out);
  }

  // The three samples go into one block and are digested in one call.
  std::unique_ptr<uint8_t[]> samples(new (std::nothrow) uint8_t[3 * kCidSampleSize]);
  if (!samples) return -5;
  for (int k = 0; k < 3; ++k) {
    if (readAt(fd.get(), samples.get() + k * kCidSampleSize, kCidSampleSize, offsets[k]) !=
        kCidSampleSize)
      return -6;
  }
  if (EVP_Digest(samples.get(), 3 * kCidSampleSize, out, nullptr, EVP_sha1(), nullptr) != 1)
    return -5;
  return 0;
}

int tw_calc_buf_cid(const uint8_t* buf, uint32_t len, uint8_t* out) {
  if (out == nullptr || (buf == nullptr && len != 0)) return -1;
  return digestBuffer(buf, len, out);
}

int tw_calc_buf_cid(std::span<const uint8_t> buf, uint8_t* out) {
  if (out == nullptr || (buf.data() == nullptr && !buf.empty())) return -1;
  return digestBuffer(buf.data(), buf.size(), out);
}

int tw_str2hex(const uint8_t* bytes, size_t count, char* out, size_t outLen) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // A byte is written as a whole pair or not at all: with room for 5 characters, two bytes fill 4
  // and the fifth stays untouched.
  for (size_t i = 0; i < count && 2 * i + 2 <= outLen; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return 0;
}

}  // namespace tw
