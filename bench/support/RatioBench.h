// Runs the registered Google benchmarks and prints, for each pair of ours and a baseline, both
// figures and their ratio. Each benchmark runs in interleaved repetitions; the ratio is taken of
// the medians, so that one noisy stretch does not decide it, and the min, median and max of both
// sides are printed beside it (a single run's figure when the command line asks for one).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tw::bench {

struct Comparison {
  std::string what;  // printed label
  std::string unit;  // the unit the benchmarks report in ("us", "ms")
  std::string ours;  // benchmark function names
  std::string baseline;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Every repetition is kept for the spread; the console shows only the aggregates when there
  // are any, as it would with aggregates only.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
      else
        shown.push_back(run);
    }
    ConsoleReporter::ReportRuns(shown.empty() ? runs : shown);
  }

  struct Spread {
    double min = 0, median = 0, max = 0;
  };

  // Over the repetitions of one benchmark; false when it did not run.
  bool spread(const std::string& name, Spread* out) const {
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return false;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    out->min = t.front();
    out->max = t.back();
    out->median = n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
    return true;
  }

  void print(const Comparison& c) const {
    Spread o, b;
    if (!spread(c.ours, &o) || !spread(c.baseline, &b)) return;
    const char* u = c.unit.c_str();
    std::printf(
        "%s: ours %.2f %s (min %.2f, max %.2f), baseline %.2f %s (min %.2f, max %.2f), "
        "ratio %.3f, baseline over ours %.3f\n",
        c.what.c_str(), o.median, u, o.min, o.max, b.median, u, b.min, b.max, o.median / b.median,
        b.median / o.median);
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

// The whole main of a comparing benchmark. Flags on the command line win over the defaults.
inline int runComparisons(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  std::vector<std::string> defaults = {"--benchmark_repetitions=5",
                                       "--benchmark_enable_random_interleaving=true"};
  std::vector<char*> args{argv[0]};
  for (auto& s : defaults) args.push_back(s.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& c : comparisons) reporter.print(c);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tw::bench
