// Runs the registered Google benchmarks and prints, for each pair of ours and a baseline, both
// figures and their ratio. Each benchmark's median real time over interleaved repetitions is used
// (or its single run's, when the command line asks for one), so that one noisy stretch does not
// decide the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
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

  void print(const Comparison& c) const {
    auto o = time(c.ours), b = time(c.baseline);
    if (!o || !b) return;
    std::printf("%s: ours %.2f %s, baseline %.2f %s, ratio %.3f\n", c.what.c_str(), *o,
                c.unit.c_str(), *b, c.unit.c_str(), *o / *b);
  }

 private:
  std::map<std::string, double> medians_, singles_;
};

// The whole main of a comparing benchmark. Flags on the command line win over the defaults.
inline int runComparisons(int argc, char** argv, const std::vector<Comparison>& comparisons) {
  std::vector<std::string> defaults = {"--benchmark_repetitions=5",
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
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
