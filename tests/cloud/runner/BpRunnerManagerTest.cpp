/*
 * Drives the runner managers with fake runners whose work only counts calls, so a test decides
 * itself when a runner ends, by setting its status. A started runner gets an id and joins the
 * manager's queue as waiting (2); while the running count is below the limit it goes to running
 * (4). A later status change gives the place back and lets the next waiting runner start within
 * the same call, so the checks can follow at once without waiting. Whether an ended runner stays
 * in the queue depends on flags per end status: 16 for success, 32 for failure, 1 for a stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "cloud/runner/BpBoxManager.h"
#include "cloud/runner/BpFuture.h"
#include "cloud/runner/BpRunner.h"
#include "cloud/runner/BpRunnerManager.h"
#include "cloud/task/BpTaskManager.h"
#include "cloud/thumb/BpThumbManager.h"

namespace tw {
namespace {

// Counts runs and cancels; can end its runner from inside run, as a loader that fails at once.
class FakeFuture : public BpFuture {
 public:
  void run() override {
    ++runs;
    if (endInsideRun != 0) {
      // Setting the status here re-enters the runner, and through it the manager, while the call
      // that started the runner is still on the stack.
      if (auto r = runner.lock()) r->setRunnerStatus(endInsideRun);
    }
  }
  void cancel() override {
    ++cancels;
    BpFuture::cancel();
  }
  int runs = 0;
  int cancels = 0;
  uint32_t endInsideRun = 0;
  // Weak because the runner owns this future: a shared pointer back would be a cycle and keep both
  // alive for good.
  std::weak_ptr<IBpRunner> runner;
};

class FakeRunner : public BpRunner {
 public:
  // The test keeps a typed pointer to the same future the runner uses, so it can read the counters
  // afterwards.
  FakeRunner() : fake(std::make_shared<FakeFuture>()) { setFuture(fake); }
  // The back link needs a shared pointer to the runner, which does not exist yet inside the
  // constructor. A runner built without make() has an empty link, and endInsideRun then has no
  // effect.
  static std::shared_ptr<FakeRunner> make() {
    auto r = std::make_shared<FakeRunner>();
    r->fake->runner = r;
    return r;
  }
  std::shared_ptr<FakeFuture> fake;
};

// Exposes the id counter so that the wrap past 4294967295 can be reached.
class CounterManager : public BpRunnerManager {
 public:
  using BpRunnerManager::BpRunnerManager;
  // Takes the last id handed out, not the next one: after setLastId(4294967294) the next runner
  // gets 4294967295.
  void setLastId(uint32_t id) { mRunnerId = id; }
};

// Starts the runners in index order. As the fakes do not end by themselves, a limit of 5 and n = 7
// leave indexes 0 to 4 running and 5 and 6 waiting.
std::vector<std::shared_ptr<FakeRunner>> startMany(BpRunnerManager& m, int n) {
  std::vector<std::shared_ptr<FakeRunner>> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(FakeRunner::make());
    m.startRunner(v.back());
  }
  return v;
}

std::vector<uint32_t> statuses(const std::vector<std::shared_ptr<FakeRunner>>& v) {
  std::vector<uint32_t> s;
  for (auto& r : v) s.push_back(r->getRunnerStatus());
  return s;
}

TEST(BpRunnerIds, CountFromOneAndWrapPastTheTopWithoutZero) {
  auto m = std::make_shared<CounterManager>();
  EXPECT_EQ(m->startRunner(FakeRunner::make()), 1u);
  EXPECT_EQ(m->startRunner(FakeRunner::make()), 2u);
  // One step below the top: the next id is 4294967295, and the one after would overflow to 0, so
  // it is skipped and counting goes on at 1.
  m->setLastId(4294967294u);
  auto a = FakeRunner::make();
  EXPECT_EQ(m->startRunner(a), 4294967295u);
  EXPECT_EQ(a->getRunnerId(), 4294967295u);
  EXPECT_EQ(m->startRunner(FakeRunner::make()), 1u);
  // Asking for an id without starting a runner moves the same counter.
  EXPECT_EQ(m->createRunnerId(), 2u);

  // Each manager counts by itself.
  auto other = std::make_shared<BpRunnerManager>();
  EXPECT_EQ(other->startRunner(FakeRunner::make()), 1u);
}

TEST(BpRunnerIds, ConcurrentCallersNeverShareAnId) {
  auto m = std::make_shared<BpRunnerManager>();
  // Sized before the threads start and not grown afterwards, so the references they hold stay
  // valid. Each thread writes to its own inner vector, so the test itself needs no lock.
  std::vector<std::vector<uint32_t>> got(8);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    threads.emplace_back([&m, &g] {
      for (int i = 0; i < 2000; ++i) g.push_back(m->createRunnerId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  // 8 threads with 2000 ids make 16000. A shared id would make the set smaller, and with 1 as the
  // smallest and 16000 as the largest there is no gap either.
  EXPECT_EQ(all.size(), 16000u);
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), 16000u);
}

// With the request limit, seven at once: five run; each end of any kind lets the next start.
class BpRunnerLimit : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BpRunnerLimit, NextWaitingRunnerStartsWhenOneEnds) {
  const uint32_t end = GetParam();
  auto m = std::make_shared<BpBoxManager>();
  auto v = startMany(*m, 7);
  using S = std::vector<uint32_t>;
  EXPECT_EQ(statuses(v), (S{4, 4, 4, 4, 4, 2, 2}));
  EXPECT_EQ(m->currentRunningRunnerCount(), 5);

  // A stop goes through the manager by id, while success and failure are set on the runner itself,
  // as its own work would do. Both ways must free the place.
  auto finish = [&](size_t i) {
    if (end == BpRunnerStatusStopped) {
      m->stopRunner(v[i]->getRunnerId());
    } else {
      v[i]->setRunnerStatus(end);
    }
  };
  // Index 2 ends first, so index 5, the longest waiting, takes its place and index 6 still waits.
  // When index 0 ends, index 6 starts and five are running again.
  finish(2);
  EXPECT_EQ(statuses(v), (S{4, 4, end, 4, 4, 4, 2}));
  EXPECT_EQ(v[5]->fake->runs, 1);
  EXPECT_EQ(v[6]->fake->runs, 0);
  finish(0);
  EXPECT_EQ(statuses(v), (S{end, 4, end, 4, 4, 4, 4}));
  EXPECT_EQ(m->currentRunningRunnerCount(), 5);
  // Seven started less two ended: with this manager an ended runner leaves the queue whichever of
  // the three ways it ended.
  EXPECT_EQ(m->queuedRunnerCount(), 5u);
  EXPECT_EQ(m->getRunnerByRunnerId(v[0]->getRunnerId()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EndStatus, BpRunnerLimit,
                         ::testing::Values(BpRunnerStatusSucceeded, BpRunnerStatusFailed,
                                           BpRunnerStatusStopped));

// Expected settings of one shared manager. The flags tell whether a runner is gone from the queue
// after success (16), failure (32) or a stop (1).
struct ManagerCase {
  const char* name;
  // A function and not a ready pointer, so that the shared instance is fetched when the test runs
  // and not while the static table is being built.
  std::shared_ptr<BpRunnerManager> (*get)();
  int32_t limit;
  bool removedOn16, removedOn32, removedOn1;
};

const ManagerCase kManagers[] = {
    {"requests", [] { return std::shared_ptr<BpRunnerManager>(BpBoxManager::defaultManager()); }, 5,
     true, true, true},
    {"downloads", [] { return std::shared_ptr<BpRunnerManager>(BpTaskManager::downloadManager()); },
     3, true, true, true},
    {"uploads", [] { return std::shared_ptr<BpRunnerManager>(BpTaskManager::uploadManager()); }, 3,
     false, false, true},
    {"thumbnails",
     [] { return std::shared_ptr<BpRunnerManager>(BpThumbManager::defaultManager()); }, 8, true,
     true, true},
};

class BpRunnerManagers : public ::testing::TestWithParam<ManagerCase> {};

TEST_P(BpRunnerManagers, LimitAndRemovalFlagsOfTheSharedInstance) {
  const ManagerCase& c = GetParam();
  // The instance outlives this test, so whatever is started here must be removed again, or it
  // would show up in the counts of later users.
  auto m = c.get();
  ASSERT_EQ(m, c.get()) << "one instance";
  EXPECT_EQ(m->maxConcurrentRunnerCount(), c.limit);

  const std::pair<uint32_t, bool> ends[] = {{BpRunnerStatusSucceeded, c.removedOn16},
                                            {BpRunnerStatusFailed, c.removedOn32}};
  for (auto [status, removed] : ends) {
    auto r = FakeRunner::make();
    const uint32_t id = m->startRunner(r);
    // Only a runner that holds a place can show below that its end gives the place back.
    ASSERT_EQ(r->getRunnerStatus(), BpRunnerStatusRunning);
    r->setRunnerStatus(status);
    EXPECT_EQ(m->getRunnerByRunnerId(id) != nullptr, !removed) << c.name << " " << status;
    EXPECT_EQ(m->currentRunningRunnerCount(), 0);
    // Clears the record that uploads keep after success or failure; for the other managers the id
    // is already gone.
    m->removeRunner(id);
  }
  auto r = FakeRunner::make();
  const uint32_t id = m->startRunner(r);
  m->stopRunner(id);
  EXPECT_EQ(r->getRunnerStatus(), BpRunnerStatusStopped);
  EXPECT_EQ(m->getRunnerByRunnerId(id) != nullptr, !c.removedOn1);
  m->removeRunner(id);
  EXPECT_EQ(m->queuedRunnerCount(), 0u);
}

// The generated part of a test name may hold letters, digits and underscores only, which the names
// in the table keep to.
INSTANTIATE_TEST_SUITE_P(Shared, BpRunnerManagers, ::testing::ValuesIn(kManagers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BpRunnerManager, StoppingAWaitingRunnerKeepsTheCountAndLetsAnotherStart) {
  auto m = std::make_shared<BpRunnerManager>(1);
  auto v = startMany(*m, 3);
  // A waiting runner holds no place, so its stop must not lower the count: it stays at 1 for index
  // 0, while the queue goes from 3 to 2.
  m->stopRunner(v[1]->getRunnerId());
  EXPECT_EQ(v[1]->getRunnerStatus(), BpRunnerStatusStopped);
  EXPECT_EQ(v[1]->fake->runs, 0);
  EXPECT_EQ(m->currentRunningRunnerCount(), 1);
  EXPECT_EQ(m->queuedRunnerCount(), 2u);
  // The freed place passes over the stopped index 1 and goes to index 2.
  v[0]->setRunnerStatus(BpRunnerStatusSucceeded);
  EXPECT_EQ(v[2]->getRunnerStatus(), BpRunnerStatusRunning);
}

TEST(BpRunnerManager, UnknownIdsAreIgnoredButTheWalkStillRuns) {
  auto m = std::make_shared<BpRunnerManager>(1);
  auto v = startMany(*m, 2);
  m->removeRunner(v[0]->getRunnerId());  // leaves without giving its place back
  EXPECT_EQ(v[0]->getRunnerStatus(), BpRunnerStatusRunning);
  EXPECT_EQ(m->currentRunningRunnerCount(), 1);
  // Index 0 is out of the queue but still counted, so the count of 1 meets the limit of 1 and
  // index 1 cannot start, even if these calls make the manager look through its queue.
  m->stopRunner(999);
  m->pauseRunner(999);
  m->resumeRunner(999);
  EXPECT_EQ(v[1]->getRunnerStatus(), BpRunnerStatusWaiting);
  EXPECT_EQ(m->getRunnerInfo(999), nullptr);
}

TEST(BpRunnerManager, StopAllStopsWaitingRunnersWithoutStartingThem) {
  auto m = std::make_shared<BpRunnerManager>(1);
  auto v = startMany(*m, 3);
  // Stopping index 0 frees the single place while 1 and 2 still wait. Neither may slip into it on
  // the way, which the run counts of 0 below show.
  m->stopAllRunner();
  for (auto& r : v) {
    EXPECT_EQ(r->getRunnerStatus(), BpRunnerStatusStopped);
    // The cancel reaches the futures that have not run as well.
    EXPECT_EQ(r->fake->cancels, 1);
  }
  EXPECT_EQ(v[0]->fake->runs, 1);
  EXPECT_EQ(v[1]->fake->runs, 0);
  EXPECT_EQ(v[2]->fake->runs, 0);
  EXPECT_EQ(m->queuedRunnerCount(), 0u);
  EXPECT_EQ(m->currentRunningRunnerCount(), 0);

  // The manager works on afterwards.
  auto next = FakeRunner::make();
  m->startRunner(next);
  EXPECT_EQ(next->getRunnerStatus(), BpRunnerStatusRunning);
}

TEST(BpRunnerManager, StopAllEndsAlsoWhenStoppedRunnersAreKept) {
  // Limit first, then the three removal flags. With all of them false a stop does not take the
  // runner out of the queue, so stopping all cannot count on that to empty it.
  auto m = std::make_shared<BpRunnerManager>(3, false, false, false);
  auto v = startMany(*m, 4);
  m->stopAllRunner();
  EXPECT_EQ(m->queuedRunnerCount(), 0u);
  EXPECT_EQ(m->currentRunningRunnerCount(), 0);
}

TEST(BpRunnerManager, UploadsKeepEndedRecordsForMaskQueries) {
  // Here the flags come before the limit: success and failure are kept, a stop is removed, and
  // three may run, so index 3 waits at first.
  auto m = std::make_shared<BpTaskManager>(false, false, true, 3);
  auto v = startMany(*m, 4);
  // The running count goes 3, 3, 2, 1: the success of index 0 lets index 3 start, then verifying
  // and failure each give back a place that nobody is waiting for.
  v[0]->setRunnerStatus(BpRunnerStatusSucceeded);
  v[1]->setRunnerStatus(BpRunnerStatusVerifying);  // gives its place back, stays queued
  v[2]->setRunnerStatus(BpRunnerStatusFailed);
  EXPECT_EQ(m->currentRunningRunnerCount(), 1);
  EXPECT_EQ(v[3]->getRunnerStatus(), BpRunnerStatusRunning);
  v[1]->setRunnerStatus(BpRunnerStatusSucceeded);  // confirmed: no second give-back
  EXPECT_EQ(m->currentRunningRunnerCount(), 1);

  // The types are bits, so the mask is 16 + 32 = 48 and matches either end. The three records come
  // in the order they were started, not the order they ended.
  auto list = m->getRunnerInfoListWithType(BpRunnerStatusSucceeded | BpRunnerStatusFailed);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], v[0]->getRunnerInfo());
  EXPECT_EQ((*list)[1], v[1]->getRunnerInfo());
  EXPECT_EQ((*list)[2], v[2]->getRunnerInfo());
  // No match gives an empty optional, not an empty list.
  EXPECT_FALSE(m->getRunnerInfoListWithType(BpRunnerStatusPaused).has_value());

  // Stopping a finished upload is a change to 1, and 1 leaves the queue.
  m->stopTask(v[0]->getRunnerId());
  EXPECT_EQ(v[0]->getRunnerStatus(), BpRunnerStatusStopped);
  EXPECT_EQ(m->getTaskByTaskId(v[0]->getRunnerId()), nullptr);
  // Index 0 gave its place back when it succeeded, so the stop must not lower the count again; the
  // 1 is index 3, still running.
  EXPECT_EQ(m->currentRunningRunnerCount(), 1);
}

class RecordingListener : public IBpRunnerStatusChangedListener {
 public:
  // The new status comes first and the old one second, so a start is recorded as {4, 2}.
  void onChanged(uint32_t n, uint32_t o, const std::shared_ptr<IBpRunner>&) override {
    seen.push_back({n, o});
  }
  std::vector<std::pair<uint32_t, uint32_t>> seen;
};

TEST(BpRunner, SettingTheSameStatusIsNoChange) {
  auto r = FakeRunner::make();
  auto l = std::make_shared<RecordingListener>();
  r->setRunnerStatusChangedListener(l);
  // A fresh runner is already waiting, so this sets what is there and the listener stays silent.
  r->setRunnerStatus(BpRunnerStatusWaiting);
  EXPECT_TRUE(l->seen.empty());
  EXPECT_TRUE(r->start());
  EXPECT_FALSE(r->start()) << "only a waiting runner starts";
  r->setRunnerStatus(BpRunnerStatusRunning);
  ASSERT_EQ(l->seen.size(), 1u);
  EXPECT_EQ(l->seen[0], std::make_pair(4u, 2u));
  EXPECT_EQ(r->fake->runs, 1);
}

TEST(BpRunnerManager, AFutureThatFailsInsideRunEndsCleanly) {
  auto m = std::make_shared<BpRunnerManager>(1);
  auto bad = FakeRunner::make();
  // The failure is set before startRunner has returned. If the place were counted after that, it
  // would stay taken, and with a limit of 1 the next runner would wait for good.
  bad->fake->endInsideRun = BpRunnerStatusFailed;
  auto next = FakeRunner::make();
  m->startRunner(bad);
  m->startRunner(next);
  EXPECT_EQ(bad->getRunnerStatus(), BpRunnerStatusFailed);
  EXPECT_EQ(next->getRunnerStatus(), BpRunnerStatusRunning);
  EXPECT_EQ(m->currentRunningRunnerCount(), 1);
  EXPECT_EQ(m->queuedRunnerCount(), 1u);
}

TEST(BpRunnerManager, PauseGivesThePlaceBackAndResumeTakesItAgain) {
  auto m = std::make_shared<BpRunnerManager>(1);
  auto v = startMany(*m, 2);
  m->pauseRunner(v[0]->getRunnerId());
  EXPECT_EQ(v[0]->getRunnerStatus(), BpRunnerStatusPaused);
  EXPECT_EQ(v[1]->getRunnerStatus(), BpRunnerStatusRunning);
  // The resume does not wait for a free place: index 1 holds the single one, yet both now run and
  // the count is 2 with a limit of 1. The future is run a second time.
  m->resumeRunner(v[0]->getRunnerId());
  EXPECT_EQ(v[0]->getRunnerStatus(), BpRunnerStatusRunning);
  EXPECT_EQ(v[0]->fake->runs, 2);
  EXPECT_EQ(m->currentRunningRunnerCount(), 2);
  // Both ends are counted, 2 to 1 to 0, though the count stood above the limit.
  v[0]->setRunnerStatus(BpRunnerStatusSucceeded);
  v[1]->setRunnerStatus(BpRunnerStatusSucceeded);
  EXPECT_EQ(m->currentRunningRunnerCount(), 0) << "never below zero, never leaking a place";
}

TEST(BpRunner, OnlyAPausedRunnerResumes) {
  const uint32_t others[] = {BpRunnerStatusStopped,   BpRunnerStatusWaiting,
                             BpRunnerStatusRunning,   BpRunnerStatusSucceeded,
                             BpRunnerStatusFailed,    BpRunnerStatusVerifying};
  for (uint32_t status : others) {
    // A new runner for each status, so that the run count of 0 belongs to this status alone.
    auto r = FakeRunner::make();
    r->setRunnerStatus(status);
    EXPECT_FALSE(r->resume()) << status;
    EXPECT_EQ(r->getRunnerStatus(), status);
    EXPECT_EQ(r->fake->runs, 0) << status;
  }
  auto paused = FakeRunner::make();
  paused->setRunnerStatus(BpRunnerStatusPaused);
  EXPECT_TRUE(paused->resume());
  EXPECT_EQ(paused->getRunnerStatus(), BpRunnerStatusRunning);
  EXPECT_EQ(paused->fake->runs, 1);
}

TEST(BpRunnerManager, ResumeAllLeavesWaitingAndEndedRunnersAlone) {
  auto m = std::make_shared<BpTaskManager>(false, false, true, 1);
  auto v = startMany(*m, 3);  // running, waiting, waiting
  v[0]->setRunnerStatus(BpRunnerStatusSucceeded);  // kept; the next one starts
  m->resumeAllRunner();
  // Index 0 stays ended, index 1 took its place, and index 2 still waits because resuming all
  // touches neither waiting nor ended runners.
  EXPECT_EQ(statuses(v), (std::vector<uint32_t>{16, 4, 2}));
  EXPECT_EQ(m->currentRunningRunnerCount(), 1) << "the limit holds";
  EXPECT_EQ(v[0]->fake->runs, 1);
  EXPECT_EQ(v[2]->fake->runs, 0);
}

TEST(BpBoxManager, IgnoresPauseResumeStopAllAndQueries) {
  auto m = std::make_shared<BpBoxManager>();
  auto v = startMany(*m, 2);
  m->pauseRunner(v[0]->getRunnerId());
  m->pauseAllRunner();
  m->resumeAllRunner();
  m->stopAllRunner();
  EXPECT_EQ(statuses(v), (std::vector<uint32_t>{4, 4}));
  EXPECT_EQ(v[0]->fake->runs, 1);
  EXPECT_EQ(m->getRunnerInfo(v[0]->getRunnerId()), nullptr);
  // The mask 0xff contains the 4 of both running runners, so the empty result comes from the
  // manager and not from a mask that misses them.
  EXPECT_FALSE(m->getRunnerInfoListWithType(0xff).has_value());
  ASSERT_NE(m->getRunnerByRunnerId(v[0]->getRunnerId()), nullptr);
  // Stopping one runner by its id is still honoured by this manager.
  m->stopRunner(v[0]->getRunnerId());
  EXPECT_EQ(v[0]->getRunnerStatus(), BpRunnerStatusStopped);
}

TEST(BpRunnerManager, TheQueueKeepsARunnerAliveUntilItEnds) {
  auto m = std::make_shared<BpRunnerManager>();
  std::weak_ptr<FakeRunner> weak;
  {
    // The inner scope drops the test's own reference, which leaves the queue to keep the runner
    // alive.
    auto r = FakeRunner::make();
    weak = r;
    m->startRunner(r);
  }
  ASSERT_FALSE(weak.expired());
  // The pointer from lock() keeps the runner alive through the call and is gone at the end of the
  // statement, so the next line sees whether the queue let go.
  weak.lock()->setRunnerStatus(BpRunnerStatusSucceeded);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tw
