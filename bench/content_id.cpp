// The content id of a 1 GiB sparse file (three samples) and of a 60,000-byte buffer (read whole),
// against OpenSSL's SHA-1 of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/tw_cid.h"
#include "support/RatioBench.h"

namespace {

// Times the content id from a path and from memory, each beside a plain SHA-1 of the bytes it
// covers. The test file is created on first use and its path kept, so both file benchmarks read
// the same one and main can delete it at the end. Its marks and the baseline's reads use the same
// three offsets, worked out from the size below.
constexpr uint64_t kFileSize = uint64_t{1} << 30;

std::vector<uint8_t> buffer() {
  std::vector<uint8_t> bytes(60000);
  // A fixed pattern that wraps at 256: 7, 138, then 269 - 256 = 13.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  return bytes;
}

const std::string& sparseFile() {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tw-cid-bench-XXXXXX").string();
    // mkstemp fills in the X's in place, so tmpl holds the real path afterwards.
    int fd = mkstemp(tmpl.data());
    // Extending with ftruncate leaves a hole that reads as zeros and takes almost no disk space.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) std::abort();
    const char mark[] = "sample";
    // The starts are 0, 357,913,941 (the third, rounded down) and one sample length before the
    // end. A mark in each keeps the samples from being all zeros.
    for (uint64_t off : {uint64_t{0}, kFileSize / 3, kFileSize - tw::kCidSampleSize})
      if (pwrite(fd, mark, sizeof mark, static_cast<off_t>(off)) != sizeof mark) std::abort();
    close(fd);
    return tmpl;
  }();
  return path;
}

// The out buffer must hold SHA-1's 20 bytes.
void sha1(const uint8_t* data, size_t n, uint8_t* out) {
  EVP_Digest(data, n, out, nullptr, EVP_sha1(), nullptr);
}

void BM_FileOurs(benchmark::State& state) {
  const std::string& path = sparseFile();
  uint8_t digest[tw::kCidDigestSize];
  for (auto _ : state) {
    if (tw::tw_calc_file_cid(path.c_str(), digest) != 0) state.SkipWithError("cid failed");
    benchmark::DoNotOptimize(digest);
  }
}

// The same three reads and one digest, written plainly.
void BM_FileBaseline(benchmark::State& state) {
  const std::string& path = sparseFile();
  // The samples lie back to back, so one digest call covers them in file order.
  std::vector<uint8_t> samples(3 * tw::kCidSampleSize);
  uint8_t digest[tw::kCidDigestSize];
  for (auto _ : state) {
    // Opened and closed in each iteration because tw_calc_file_cid is also given a path, not an
    // open file.
    int fd = open(path.c_str(), O_RDONLY);
    uint64_t offs[3] = {0, kFileSize / 3, kFileSize - tw::kCidSampleSize};
    for (int k = 0; k < 3; ++k)
      if (pread(fd, samples.data() + k * tw::kCidSampleSize, tw::kCidSampleSize,
                static_cast<off_t>(offs[k])) != static_cast<ssize_t>(tw::kCidSampleSize))
        state.SkipWithError("read failed");
    close(fd);
    sha1(samples.data(), samples.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
}

void BM_BufferOurs(benchmark::State& state) {
  auto bytes = buffer();
  uint8_t digest[tw::kCidDigestSize];
  for (auto _ : state) {
    tw::tw_calc_buf_cid(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_BufferBaseline(benchmark::State& state) {
  auto bytes = buffer();
  uint8_t digest[tw::kCidDigestSize];
  for (auto _ : state) {
    sha1(bytes.data(), bytes.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_FileOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BufferOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BufferBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = tw::bench::runComparisons(
      argc, argv,
      {{"content id, 1 GiB sparse file", "us", "BM_FileOurs", "BM_FileBaseline"},
       {"content id, 60,000-byte buffer", "us", "BM_BufferOurs", "BM_BufferBaseline"}});
  // Returns the kept path; if a filter skipped the file benchmarks, the file is made here and
  // removed at once.
  std::filesystem::remove(sparseFile());
  return rc;
}
