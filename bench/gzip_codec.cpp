// The gzip memory codec against zlib's own gzip stream over the same 32 MiB of XML-like text:
// compress then decompress, once per iteration.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/GzipUtility.h"

namespace {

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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_ZlibGzip(benchmark::State& state) {
  const auto& in = corpus();
  for (auto _ : state) {
    z_stream d{};
    deflateInit2(&d, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> member(deflateBound(&d, in.size()));
    d.next_in = const_cast<Bytef*>(in.data());
    d.avail_in = static_cast<uInt>(in.size());
    d.next_out = member.data();
    d.avail_out = static_cast<uInt>(member.size());
    deflate(&d, Z_FINISH);
    member.resize(d.total_out);
    deflateEnd(&d);

    z_stream i{};
    inflateInit2(&i, 31);
    std::vector<uint8_t> out(in.size());
    i.next_in = member.data();
    i.avail_in = static_cast<uInt>(member.size());
    i.next_out = out.data();
    i.avail_out = static_cast<uInt>(out.size());
    if (inflate(&i, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib round trip failed");
    inflateEnd(&i);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibGzip)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's median real time (or its single run's) to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[name] = run.GetAdjustedRealTime();
      else if (run.run_type == Run::RT_Iteration)
        singles_[name] = run.GetAdjustedRealTime();
    }
  }
  std::optional<double> time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return it->second;
    return std::nullopt;
  }
  void line(const char* what, const char* unit, const std::string& ours,
            const std::string& base) const {
    auto o = time(ours), b = time(base);
    if (!o || !b) return;
    std::printf("%s: ours %.2f %s, baseline %.2f %s, ratio %.3f\n", what, *o, unit, *b, unit,
                *o / *b);
  }

 private:
  std::map<std::string, double> medians_, singles_;
};

// Repeated, interleaved runs unless the command line says otherwise, so that one noisy stretch
// does not decide the ratio.
std::vector<char*> withDefaults(int argc, char** argv, std::vector<std::string>& storage) {
  storage = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
             "--benchmark_report_aggregates_only=true"};
  std::vector<char*> args{argv[0]};
  for (auto& s : storage) args.push_back(s.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);  // later flags win
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> storage;
  auto args = withDefaults(argc, argv, storage);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.line("gzip codec, 32 MiB compress + decompress", "ms", "BM_Ours", "BM_ZlibGzip");
  benchmark::Shutdown();
  return 0;
}
