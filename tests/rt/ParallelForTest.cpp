/*
 * Checks how ParallelFor::run splits an index range: the pieces must join without gap or overlap
 * and stay within the thread limit. runsOf() notes the range and thread id of each callback under
 * a mutex, since callbacks may run at the same time, and sorts them by begin, since they may
 * finish in any order. The tests then walk that sorted list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "rt/ParallelFor.h"

namespace tw::rt {
namespace {

// One callback's half-open range [begin, end) and the thread it ran on.
struct Slice {
  size_t begin, end;
  std::thread::id thread;
};

std::vector<Slice> runsOf(size_t count, size_t perThread, size_t maxThreads) {
  std::mutex mutex;
  std::vector<Slice> runs;
  ParallelFor::run(count, perThread, maxThreads, [&](size_t begin, size_t end) {
    std::lock_guard lock(mutex);
    runs.push_back({begin, end, std::this_thread::get_id()});
  });
  std::sort(runs.begin(), runs.end(),
            [](const Slice& a, const Slice& b) { return a.begin < b.begin; });
  return runs;
}

TEST(ParallelForTest, EveryIndexIsCoveredOnceByRunsOnAtMostTheThreadsAllowed) {
  // hardware_concurrency() may return 0 when the count is unknown; that is taken as one core.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  struct Case {
    size_t count, perThread, maxThreads;
  } cases[] = {{1, 128, 4},    {127, 128, 4},  {128, 128, 4}, {255, 128, 4}, {256, 128, 4},
               {1000, 128, 4}, {1001, 128, 4}, {1001, 1, 3},  {5, 1, 64},    {1000, 0, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " by " << c.perThread << " on " << c.maxThreads);
    const auto runs = runsOf(c.count, c.perThread, c.maxThreads);
    ASSERT_FALSE(runs.empty());
    size_t next = 0;
    std::set<std::thread::id> threads;
    for (const auto& run : runs) {
      EXPECT_EQ(run.begin, next);
      EXPECT_LT(run.begin, run.end);
      next = run.end;
      threads.insert(run.thread);
    }
    EXPECT_EQ(next, c.count);
    // 255 by 128 divides to 1 and allows one thread, 256 by 128 allows two. A perThread of 0
    // counts as 1, so 1000 by 0 is limited by maxThreads and the cores alone.
    const size_t allowed = std::min(
        {c.maxThreads, cores, std::max<size_t>(1, c.count / std::max<size_t>(c.perThread, 1))});
    EXPECT_LE(threads.size(), allowed);
    EXPECT_EQ(runs.size(), threads.size());  // one run per thread
  }
  EXPECT_TRUE(runsOf(0, 128, 4).empty());
}

TEST(ParallelForTest, FewIndexesRunOnTheCallingThreadAndManyOnMoreThanOne) {
  const auto few = runsOf(100, 128, 4);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0].thread, std::this_thread::get_id());
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: nothing to share";
  const auto many = runsOf(1000, 128, 4);
  EXPECT_GT(many.size(), 1u);
  // The caller takes a share of the work itself instead of only waiting for the others.
  EXPECT_TRUE(std::any_of(many.begin(), many.end(),
                          [](const Slice& r) { return r.thread == std::this_thread::get_id(); }));
}

}  // namespace
}  // namespace tw::rt
