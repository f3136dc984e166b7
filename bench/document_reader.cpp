// The text of a page made of empty script and style elements (each one makes the reader look for
// its closing tag) against a page of the same size made of ordinary elements: the reader stays
// linear when the ratio stays near 1 as the page grows, up to the reader's 4 MB bound.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/DocumentReader.h"
#include "support/RatioBench.h"

namespace {

// About `bytes` of "<script></script>" and "<style></style>" in turn, or of "<b></b>" and
// "<i></i>" padded to the same length.
std::string page(size_t bytes, bool scripts) {
  const std::string a = scripts ? "<script></script>" : "<b>......</b>....";
  const std::string b = scripts ? "<STYLE></style>" : "<i>....</i>....";
  std::string out;
  out.reserve(bytes + a.size());
  while (out.size() < bytes) out += out.size() / a.size() % 2 ? b : a;
  return out;
}

void run(benchmark::State& state, size_t bytes, bool scripts) {
  const std::string html = page(bytes, scripts);
  for (auto _ : state) benchmark::DoNotOptimize(tw::plat::DocumentReader::htmlToText(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

constexpr size_t kHalfMegabyte = 512 << 10;
constexpr size_t kFourMegabytes = 4 << 20;

void BM_SmallScriptPageOurs(benchmark::State& state) { run(state, kHalfMegabyte, true); }
void BM_SmallOrdinaryPageBaseline(benchmark::State& state) { run(state, kHalfMegabyte, false); }
void BM_LargeScriptPageOurs(benchmark::State& state) { run(state, kFourMegabytes, true); }
void BM_LargeOrdinaryPageBaseline(benchmark::State& state) { run(state, kFourMegabytes, false); }

BENCHMARK(BM_SmallScriptPageOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallOrdinaryPageBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeScriptPageOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeOrdinaryPageBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::runComparisons(argc, argv,
                                   {{"page text, 512 KiB of script and style tags", "ms",
                                     "BM_SmallScriptPageOurs", "BM_SmallOrdinaryPageBaseline"},
                                    {"page text, 4 MiB of script and style tags", "ms",
                                     "BM_LargeScriptPageOurs", "BM_LargeOrdinaryPageBaseline"}});
}
