// The gzip memory codec against zlib's own gzip stream over the same 32 MiB of XML-like text:
// compress then decompress, once per iteration.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/GzipUtility.h"
#include "support/RatioBench.h"

namespace {

// Runs a full round trip per iteration over one shared text, through GzipUtility on one side and
// zlib's stream calls on the other. The text is built on first use from a fixed seed and cut to
// exactly 32 MiB, so its last record may be broken off, which does not matter to a byte codec.
const std::vector<uint8_t>& corpus() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(5);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    const size_t target = size_t{32} << 20;
    while (text.size() < target) {
      text += "  <file id=\"" + std::to_string(rng() % 1000000) + "\"><name>IMG_" +
              std::to_string(rng() % 10000) + ".JPG</name><size>" + std::to_string(rng()) +
              "</size><cid>" + std::to_string(rng()) + std::to_string(rng()) +
              "</cid><mtime>2026-12-" + std::to_string(1 + rng() % 28) + "</mtime></file>\n";
    }
    text.resize(target);
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  return bytes;
}

void BM_Ours(benchmark::State& state) {
  const auto& in = corpus();
  for (auto _ : state) {
    auto member = tw::GzipUtility::compressDataEx(in);
    auto out = tw::GzipUtility::decompressDataEx(*member);
    if (!out || out->size() != in.size()) state.SkipWithError("round trip failed");
    benchmark::DoNotOptimize(out->data());
  }
  // Counts the plain text once per round trip, although it is both compressed and decompressed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ZlibGzip(benchmark::State& state) {
  const auto& in = corpus();
  for (auto _ : state) {
    z_stream d{};
    // Window bits of 31 are 15 for a 32 KiB window plus 16 for the gzip wrapper, so zlib writes
    // the header and trailer itself.
    deflateInit2(&d, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings, so it is asked for after the init; it lets one Z_FINISH
    // call complete the member.
    std::vector<uint8_t> member(deflateBound(&d, in.size()));
    d.next_in = const_cast<Bytef*>(in.data());
    d.avail_in = static_cast<uInt>(in.size());
    d.next_out = member.data();
    d.avail_out = static_cast<uInt>(member.size());
    deflate(&d, Z_FINISH);
    // Trimmed to the real length, which becomes the input size for inflate.
    member.resize(d.total_out);
    deflateEnd(&d);

    z_stream i{};
    inflateInit2(&i, 31);
    std::vector<uint8_t> out(in.size());
    i.next_in = member.data();
    i.avail_in = static_cast<uInt>(member.size());
    i.next_out = out.data();
    i.avail_out = static_cast<uInt>(out.size());
    // With the gzip wrapper, Z_STREAM_END comes only after the trailer's CRC and length have
    // matched.
    if (inflate(&i, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib round trip failed");
    inflateEnd(&i);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibGzip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::runComparisons(
      argc, argv, {{"gzip codec, 32 MiB compress + decompress", "ms", "BM_Ours", "BM_ZlibGzip"}});
}
