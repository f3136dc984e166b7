/*
 * Pins down what RunLoop promises about timers, posted calls, stopping, sleeping and waking. The
 * ManualLoopTest cases drive the loop from the test thread: they schedule calls, move a
 * ManualClock and call runPending(), so time passes only when told to, and many of the calls leave
 * a name in events_ to show their order. Many of the RunLoopTest cases bring in real threads and
 * hand results over through promises, atomics or joins. Their 30 second limits only bound a
 * failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rt/Clock.h"
#include "rt/RunLoop.h"
#include "rt/Thread.h"

namespace tw::rt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A loop on a manual clock, driven by hand from the test thread.
class ManualLoopTest : public ::testing::Test {
 protected:
  // Declared before loop_, whose initializer reads it: members are initialized in the order of
  // their declaration.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<RunLoop> loop_ = RunLoop::create(clock_);
  std::vector<std::string> events_;

  std::function<void()> record(std::string name) {
    return [this, name] { events_.push_back(name); };
  }
  // Moves time on in small steps, running what falls due at each one.
  void advanceInSteps(double total, double step) {
    // The margin absorbs rounding in the summed t. Ten steps of 0.1 add up to just under 1.0, so
    // without it a total of 1.0 would take an eleventh step.
    for (double t = 0; t < total - 1e-9; t += step) {
      clock_->advance(step);
      loop_->runPending();
    }
  }
};

// Steps of 0.25 land exactly on each due time, so no two timers here fall due in the same run. R's
// next beat would be at 6, after the end.
TEST_F(ManualLoopTest, OneShotAndRepeatingTimersFireInDueOrder) {
  loop_->after(1.0, record("A"));
  loop_->after(2.0, record("B"));
  loop_->every(1.5, record("R"));
  advanceInSteps(5.0, 0.25);
  // A@1, R@1.5, B@2, R@3, R@4.5
  EXPECT_THAT(events_, ElementsAre("A", "R", "B", "R", "R"));
}

// runPending() returns how many calls it ran. A timer is due as soon as the clock reaches its
// time: none at 0.999, one at 1.0.
TEST_F(ManualLoopTest, NothingFiresBeforeItsTime) {
  loop_->after(1.0, record("A"));
  EXPECT_EQ(loop_->runPending(), 0u);
  clock_->advance(0.999);
  EXPECT_EQ(loop_->runPending(), 0u);
  clock_->advance(0.001);
  EXPECT_EQ(loop_->runPending(), 1u);
  clock_->advance(10);
  EXPECT_EQ(loop_->runPending(), 0u);  // one-shot
  EXPECT_THAT(events_, ElementsAre("A"));
}

// One jump makes all four due in a single run. The due time decides first, so "earlier" leads
// although it was made second; ties go by the order of creation.
TEST_F(ManualLoopTest, TimersDueTogetherRunInTheOrderTheyWereMade) {
  loop_->after(1.0, record("first"));
  loop_->after(0.5, record("earlier"));
  loop_->after(1.0, record("second"));
  loop_->after(1.0, record("third"));
  clock_->advance(1.0);
  loop_->runPending();
  EXPECT_THAT(events_, ElementsAre("earlier", "first", "second", "third"));
}

// A negative delay counts as due now. It gains no lead from being negative, or -3.0 would run
// ahead of 0.0.
TEST_F(ManualLoopTest, ZeroDelayRunsAfterWorkAlreadyPosted) {
  loop_->post(record("posted"));
  loop_->after(0.0, record("zero"));
  loop_->after(-3.0, record("negative"));
  loop_->runPending();
  EXPECT_THAT(events_, ElementsAre("posted", "zero", "negative"));
}

TEST_F(ManualLoopTest, RepeatingTimerKeepsItsCadenceAndSkipsMissedBeats) {
  int fires = 0;
  loop_->every(1.0, [&] { ++fires; });
  clock_->advance(0.5);
  loop_->runPending();
  EXPECT_EQ(fires, 0);
  clock_->advance(0.5);  // t=1
  loop_->runPending();
  EXPECT_EQ(fires, 1);
  clock_->advance(3.2);  // t=4.2: beats 2, 3, 4 missed; runs once, not three times in a burst
  loop_->runPending();
  EXPECT_EQ(fires, 2);
  clock_->advance(0.7);  // t=4.9: the next beat is still 5, not 5.2
  loop_->runPending();
  EXPECT_EQ(fires, 2);
  clock_->advance(0.1);  // t=5
  loop_->runPending();
  EXPECT_EQ(fires, 3);
}

// The first call starts at 1.0 and ends at 1.3. Were the next beat counted from the end of the
// call, it would fall at 2.3, the run at 2.0 would find nothing due, and the list would be 1.0,
// 3.0.
TEST_F(ManualLoopTest, SlowCallbacksDoNotDriftTheGrid) {
  std::vector<double> at;
  loop_->every(1.0, [&] {
    at.push_back(clock_->now());
    clock_->advance(0.3);  // the call itself takes time
  });
  for (int i = 0; i < 3; ++i) {
    clock_->set(i + 1.0);
    loop_->runPending();
  }
  EXPECT_THAT(at, ElementsAre(1.0, 2.0, 3.0));
}

// The count of 3 includes "inner", which did not exist when runPending() began. The tick is
// rescheduled for 2.0, still ahead of the clock, so it cannot run again here.
TEST_F(ManualLoopTest, RunPendingRunsWorkPostedByWorkButARepeatingTimerOnlyOnce) {
  loop_->post([this] {
    events_.push_back("outer");
    loop_->post(record("inner"));
  });
  loop_->every(1.0, record("tick"));
  clock_->advance(1.0);
  EXPECT_EQ(loop_->runPending(), 3u);
  // Work posted by work waits for the due timers: a stream of posts cannot starve them.
  EXPECT_THAT(events_, ElementsAre("outer", "tick", "inner"));
}

TEST_F(ManualLoopTest, CancelledTimerNeverRunsAndReleasesItsCall) {
  auto payload = std::make_shared<int>(7);
  std::weak_ptr<int> watch = payload;
  auto timer = loop_->after(1.0, [this, payload] { events_.push_back("ran"); });
  // From here the copy inside the scheduled call is the only owner of the payload, so `watch`
  // expires only if cancel() destroys that call, not merely marks it.
  payload.reset();
  EXPECT_TRUE(timer->isActive());
  timer->cancel();
  EXPECT_FALSE(timer->isActive());
  EXPECT_TRUE(watch.expired()) << "a cancelled call must not keep what it captured alive";
  EXPECT_EQ(loop_->pendingTimerCount(), 0u);
  clock_->advance(5);
  loop_->runPending();
  EXPECT_THAT(events_, IsEmpty());
  EXPECT_EQ(timer->fireCount(), 0u);
  timer->cancel();  // twice is harmless
}

// Both timers are due in the same run, so whether a timer is still active has to be settled right
// before its own call, not once for the whole run. `second` is captured by reference because it is
// assigned only after the first call has been made.
TEST_F(ManualLoopTest, TimerCancelledByAnEarlierCallDueAtTheSameTimeDoesNotRun) {
  std::shared_ptr<Timer> second;
  loop_->after(1.0, [&] {
    events_.push_back("first");
    second->cancel();
  });
  second = loop_->after(1.0, record("second"));
  clock_->advance(1.0);
  loop_->runPending();
  EXPECT_THAT(events_, ElementsAre("first"));
}

// The timer is cancelled while its own call is running. Five beats pass but only two count, and
// the pending count of 0 shows that it was not scheduled again after the call returned.
TEST_F(ManualLoopTest, RepeatingTimerCanCancelItself) {
  std::shared_ptr<Timer> timer;
  int fires = 0;
  timer = loop_->every(1.0, [&] {
    if (++fires == 2) timer->cancel();
  });
  advanceInSteps(5.0, 1.0);
  EXPECT_EQ(fires, 2);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(loop_->pendingTimerCount(), 0u);
}

// The returned handle is thrown away at once, so the loop has to keep the timer alive by itself
// until it has run.
TEST_F(ManualLoopTest, OneShotStaysScheduledWhenItsHandleIsDropped) {
  loop_->after(1.0, record("kept"));
  clock_->advance(1.0);
  loop_->runPending();
  EXPECT_THAT(events_, ElementsAre("kept"));
}

// The owners are only addresses used as tags; the values behind them play no part. After the first
// a-repeat at 0.5 the owner's three timers go, which leaves b1 at 1.0 and the unowned one at 1.5.
TEST_F(ManualLoopTest, CancelAllDropsOnlyTheOwnersTimers) {
  int a = 0, b = 0;
  const void* ownerA = &a;
  const void* ownerB = &b;
  loop_->after(1.0, record("a1"), ownerA);
  loop_->every(0.5, record("a-repeat"), ownerA);
  loop_->after(2.0, record("a2"), ownerA);
  loop_->after(1.0, record("b1"), ownerB);
  loop_->after(1.5, record("none"));
  clock_->advance(0.5);
  loop_->runPending();  // a-repeat once
  loop_->cancelAll(ownerA);
  loop_->cancelAll(nullptr);  // does not mean "every unowned timer"
  advanceInSteps(3.0, 0.5);
  EXPECT_THAT(events_, ElementsAre("a-repeat", "b1", "none"));
}

// The cancelling timer has no owner, so it is not among those it cancels. "owned" is already due
// at that moment and must still be dropped.
TEST_F(ManualLoopTest, CancelAllFromInsideACallStopsTimersDueInTheSameRun) {
  int owner = 0;
  loop_->after(1.0, [&] {
    events_.push_back("first");
    loop_->cancelAll(&owner);
  });
  loop_->after(1.0, record("owned"), &owner);
  clock_->advance(1.0);
  loop_->runPending();
  EXPECT_THAT(events_, ElementsAre("first"));
}

// The handles stay valid objects after the loop has gone: they report inactive, and cancelling
// them does nothing more.
TEST_F(ManualLoopTest, TimerOutlivingItsLoopIsHarmless) {
  auto timer = loop_->after(1.0, record("never"));
  auto repeating = loop_->every(1.0, record("never"));
  loop_.reset();
  EXPECT_FALSE(timer->isActive());
  timer->cancel();
  repeating->cancel();
  EXPECT_FALSE(repeating->isActive());
}

TEST_F(ManualLoopTest, CurrentIsTheLoopBeingRun) {
  RunLoop* seen = nullptr;
  std::shared_ptr<RunLoop> seenShared;
  bool current = false;
  loop_->post([&] {
    seen = RunLoop::current();
    seenShared = RunLoop::currentShared();
    current = loop_->isCurrent();
  });
  loop_->runPending();
  EXPECT_EQ(seen, loop_.get());
  EXPECT_EQ(seenShared, loop_);
  EXPECT_TRUE(current);

  // Both values start out as the wrong answer, so the checks below fail if the thread does not
  // overwrite them. Being current belongs to a thread: the other one sees no loop at all, though
  // it holds a reference to this one.
  bool otherThreadCurrent = true;
  RunLoop* otherThreadLoop = loop_.get();
  std::thread([&] {
    otherThreadCurrent = loop_->isCurrent();
    otherThreadLoop = RunLoop::current();
  }).join();
  EXPECT_FALSE(otherThreadCurrent);
  EXPECT_EQ(otherThreadLoop, nullptr);
}

// Binding makes the loop current without any run in progress, but only for the thread that asked
// for it, so the test thread still sees it as not current.
TEST(RunLoopTest, BindToCurrentThreadMakesItCurrentOutsideRuns) {
  auto loop = RunLoop::create();
  std::thread([&] {
    EXPECT_EQ(RunLoop::current(), nullptr);
    loop->bindToCurrentThread();
    EXPECT_EQ(RunLoop::current(), loop.get());
    EXPECT_TRUE(loop->isCurrent());
  }).join();
  EXPECT_FALSE(loop->isCurrent());
}

TEST(RunLoopTest, MainLoopIsOneLoopBoundToItsFirstCaller) {
  // The check that follows needs this thread to be the one the main loop is bound to, so no other
  // thread of the test program may have called main() before.
  auto main = RunLoop::main();
  EXPECT_TRUE(main->isCurrent());
  std::vector<std::shared_ptr<RunLoop>> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the joins come before the reads, so the vector
  // needs no lock.
  for (auto& s : seen) threads.emplace_back([&s] { s = RunLoop::main(); });
  for (auto& t : threads) t.join();
  for (auto& s : seen) EXPECT_EQ(s, main);
  bool currentElsewhere = true;
  std::thread([&] { currentElsewhere = main->isCurrent(); }).join();
  EXPECT_FALSE(currentElsewhere);
}

TEST(RunLoopTest, PostsFromSeveralThreadsRunInOrderPerPosterOnTheLoopThread) {
  auto loop = RunLoop::create();
  constexpr int kPosters = 4;
  constexpr int kEach = 2000;
  // `seen` and `total` need no lock: posted calls and the predicate below both run on the thread
  // inside runUntil(), which is this one.
  std::vector<std::vector<int>> seen(kPosters);
  std::atomic<int> offThread{0};
  int total = 0;
  const auto loopThread = std::this_thread::get_id();

  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        loop->post([&, p, i] {
          if (std::this_thread::get_id() != loopThread) ++offThread;
          seen[p].push_back(i);
          ++total;
        });
      }
    });
  }
  bool done = loop->runUntil([&] { return total == kPosters * kEach; }, 30.0);
  // Joined before the ASSERT, which returns from the test on failure: destroying a thread that is
  // still joinable ends the whole process.
  for (auto& t : posters) t.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(offThread.load(), 0);
  // Order is promised for each poster on its own; how the four streams mix is left open.
  for (int p = 0; p < kPosters; ++p) {
    ASSERT_EQ(seen[p].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
  }
}

// Even with an empty function after() returns a handle that can be asked, already inactive, and
// nothing is queued to be counted.
TEST(RunLoopTest, EmptyFunctionsAreIgnored) {
  auto loop = RunLoop::create();
  loop->post({});
  auto timer = loop->after(0, {});
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(loop->runPending(), 0u);
}

// The loop thread may be asleep when the clock is moved by hand, so advance() has to make it look
// again. The 20 ms wait cannot fail on a slow machine, because at 19.0 the timer is not due
// however long one waits.
TEST(RunLoopTest, LoopOnAnotherThreadWakesWhenTheManualClockMoves) {
  auto clock = std::make_shared<ManualClock>();
  Thread thread("manual-wake", clock);
  thread.start();
  std::promise<double> fired;
  thread.loop()->after(20.0, [&] { fired.set_value(clock->now()); });
  auto future = fired.get_future();
  clock->advance(19.0);
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock->advance(1.0);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(future.get(), 20.0);
}

TEST(RunLoopTest, TimerCancelledFromAnotherThreadBeforeItIsDueNeverRuns) {
  auto clock = std::make_shared<ManualClock>();
  Thread thread("cancel-test", clock);
  thread.start();
  auto loop = thread.loop();
  std::atomic<bool> ran{false};
  auto timer = loop->after(1.0, [&] { ran = true; });
  clock->advance(0.999);
  std::thread([&] { timer->cancel(); }).join();
  clock->advance(1.0);
  // The clock now stands at 1.999. Once the zero-delay call has run, the loop has gone past the
  // cancelled timer's due time, so `ran` being false is not just a look taken too early.
  std::promise<void> reached;
  loop->after(0, [&] { reached.set_value(); });  // due after the cancelled one
  ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(ran);
  EXPECT_EQ(timer->fireCount(), 0u);
}

// Races cancel() from another thread against the loop reaching the due time. Whatever the
// interleaving, once cancel() has returned the call count is final.
TEST(RunLoopTest, CancelRacingTheDueTimeNeverLetsACancelledCallStart) {
  Thread thread("cancel-race");
  thread.start();
  auto loop = thread.loop();
  constexpr int kRounds = 300;
  std::vector<std::atomic<int>> runs(kRounds);
  std::vector<uint64_t> countAtCancel(kRounds);
  std::mt19937 random(12345);
  // The timer is due after 700 microseconds and the cancel comes after 0 to 1500, so it can fall
  // on either side of the due time.
  std::uniform_int_distribution<int> jitter(0, 1500);
  for (int i = 0; i < kRounds; ++i) {
    auto timer = loop->after(0.0007, [&runs, i] { ++runs[i]; });
    std::this_thread::sleep_for(std::chrono::microseconds(jitter(random)));
    timer->cancel();
    // Read straight after cancel() returns. A call that started later would leave 0 here but 1 in
    // runs[i], and the comparison at the end would show it.
    countAtCancel[i] = timer->fireCount();
  }
  std::promise<void> drained;
  loop->after(0.002, [&] { drained.set_value(); });
  ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The counts are compared only after the loop thread has stopped, when no call can still change
  // them.
  thread.stop();
  int cancelledInTime = 0;
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(static_cast<uint64_t>(runs[i].load()), countAtCancel[i]) << "round " << i;
    cancelledInTime += countAtCancel[i] == 0;
  }
  // Both outcomes should have happened, or the race was not exercised.
  EXPECT_GT(cancelledInTime, 0);
  EXPECT_LT(cancelledInTime, kRounds);
}

TEST(RunLoopTest, StopFromAnotherThreadEndsRunAndTheLoopCanRunAgain) {
  auto loop = RunLoop::create();
  loop->after(3600, [] {});  // a far timer must not keep run() in its sleep
  std::thread stopper;
  // Making the stopper inside a posted call means that run() has already begun when the stop
  // arrives. The assignment happens on this thread, so the join after run() finds a started
  // thread.
  loop->post([&] {
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the loop fall asleep
      loop->stop();
    });
  });
  loop->run();
  stopper.join();

  // A stop is used up by the run() it ends. If it stayed set, the second run() would return before
  // the posted call and ranAgain would remain false.
  bool ranAgain = false;
  loop->post([&] {
    ranAgain = true;
    loop->stop();
  });
  loop->run();
  EXPECT_TRUE(ranAgain);
}

// A stop with no run in progress is remembered for the next run(), so a stop that comes just
// before the loop starts is not lost.
TEST(RunLoopTest, StopBeforeRunMakesRunReturnAtOnce) {
  auto loop = RunLoop::create();
  loop->stop();
  loop->run();  // would hang otherwise
  SUCCEED();
}

// The stop takes effect after the call that asked for it, not at the end of the queue. What is
// left stays in order, and a later runPending() still runs it.
TEST(RunLoopTest, StopInsideACallLeavesTheRestQueued) {
  auto loop = RunLoop::create();
  std::vector<int> order;
  loop->post([&] {
    order.push_back(1);
    loop->stop();
  });
  loop->post([&] { order.push_back(2); });
  loop->run();
  EXPECT_THAT(order, ElementsAre(1));
  loop->runPending();
  EXPECT_THAT(order, ElementsAre(1, 2));
}

// Nobody moves this clock, so a limit measured on it would never pass and the call would hang. The
// timer at 1.0 never comes due either.
TEST(RunLoopTest, RunUntilLimitIsRealTimeEvenOnAManualClock) {
  auto loop = RunLoop::create(std::make_shared<ManualClock>());
  loop->after(1.0, [] {});
  EXPECT_FALSE(loop->runUntil([] { return false; }, 0.05));
}

// The predicate is tested between single calls: with five queued, exactly two run, and a loop that
// emptied its queue first would reach 5.
TEST(RunLoopTest, RunUntilReturnsAsSoonAsThePredicateHolds) {
  auto loop = RunLoop::create();
  int calls = 0;
  for (int i = 0; i < 5; ++i) loop->post([&] { ++calls; });
  EXPECT_TRUE(loop->runUntil([&] { return calls == 2; }, 30.0));
  EXPECT_EQ(calls, 2);
}

TEST(RunLoopTest, RunUntilWakesForWorkPostedFromAnotherThread) {
  auto loop = RunLoop::create();
  std::atomic<bool> got{false};
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop->post([&] { got = true; });
  });
  // EXPECT rather than ASSERT, so that the join below is reached even when the wait fails.
  EXPECT_TRUE(loop->runUntil([&] { return got.load(); }, 30.0));
  poster.join();
}

// Notes each timeout it is asked for and returns at once, so a loop using it goes round without
// sleeping. An empty optional means no limit. The counter is atomic because wake() may be called
// from a posting thread; the tests read `timeouts` without the lock because their loop runs on the
// test thread.
class RecordingWaiter : public LoopWaiter {
 public:
  void wait(std::optional<double> timeout) override {
    std::lock_guard lock(mutex);
    timeouts.push_back(timeout);
  }
  void wake() override { ++wakes; }
  std::mutex mutex;
  std::vector<std::optional<double>> timeouts;
  std::atomic<int> wakes{0};
};

TEST(RunLoopTest, PluggedWaiterIsAskedToSleepUntilTheNextTimer) {
  // Starting at 100 tells a duration from a point in time: the waiter must be given 2.5, not
  // 102.5. The nearer timer decides, so 7.0 does not show.
  auto clock = std::make_shared<ManualClock>(100.0);
  auto loop = RunLoop::create(clock);
  auto waiter = std::make_shared<RecordingWaiter>();
  loop->setWaiter(waiter);
  loop->after(2.5, [] {});
  loop->after(7.0, [] {});
  loop->runUntil([&] { return !waiter->timeouts.empty(); }, 30.0);
  ASSERT_FALSE(waiter->timeouts.empty());
  ASSERT_TRUE(waiter->timeouts[0].has_value());
  EXPECT_DOUBLE_EQ(*waiter->timeouts[0], 2.5);

  // Setting up the loop may have caused wakes already, so only the difference made by the one post
  // is checked.
  int before = waiter->wakes;
  std::thread([&] { loop->post([] {}); }).join();
  EXPECT_EQ(waiter->wakes, before + 1);
}

TEST(RunLoopTest, HeldWakesQueueTheWorkAtOnceAndWakeEachLoopOnceWhenTheyEnd) {
  auto first = RunLoop::create();
  auto second = RunLoop::create();
  auto firstWaiter = std::make_shared<RecordingWaiter>();
  auto secondWaiter = std::make_shared<RecordingWaiter>();
  first->setWaiter(firstWaiter);
  second->setWaiter(secondWaiter);
  std::vector<int> ran;
  int otherWakes = 0;  // another thread's wake-up, held like the loops'
  std::thread([&] {
    RunLoop::HeldWakes held;
    first->post([&] { ran.push_back(1); });
    second->post([&] { ran.push_back(2); });
    {
      // Scopes nest: the end of the inner one releases nothing, which is why the three counters
      // are still 0 after it. The wakes go out when `held` ends, one for each loop even though
      // `first` received two posts.
      RunLoop::HeldWakes inner;
      first->post([&] { ran.push_back(3); });
      RunLoop::HeldWakes::wakeOrHold([&] { ++otherWakes; });
    }
    EXPECT_EQ(firstWaiter->wakes, 0);
    EXPECT_EQ(secondWaiter->wakes, 0);
    EXPECT_EQ(otherWakes, 0);
  }).join();
  EXPECT_EQ(firstWaiter->wakes, 1);
  EXPECT_EQ(secondWaiter->wakes, 1);
  EXPECT_EQ(otherWakes, 1);
  RunLoop::HeldWakes::wakeOrHold([&] { ++otherWakes; });  // none held: at once
  EXPECT_EQ(otherWakes, 2);
  first->runPending();
  // Call 2 waits in the queue of `second`, which is never run here. Holding the wakes left the
  // order within `first` unchanged.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  // Posts after the scope wake at once again.
  std::thread([&] { second->post([] {}); }).join();
  EXPECT_EQ(secondWaiter->wakes, 2);
}

TEST(RunLoopTest, PluggedWaiterWithoutTimersWaitsWithoutTimeout) {
  auto loop = RunLoop::create();
  auto waiter = std::make_shared<RecordingWaiter>();
  loop->setWaiter(waiter);
  std::thread stopper;
  // The recording waiter returns at once, so run() keeps asking until the stop lands.
  loop->post([&] { stopper = std::thread([&] { loop->stop(); }); });
  loop->run();
  stopper.join();
  for (const auto& timeout : waiter->timeouts) EXPECT_FALSE(timeout.has_value());
}

// CPU time used by the calling thread alone, so it has to be called on the thread that is being
// measured.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Behaviour, not speed: an idle loop must block, not poll. A polling loop burns a whole
// second of CPU here; a sleeping one a few milliseconds at most.
TEST(RunLoopTest, IdleLoopSleeps) {
  Thread thread("idle-test");
  thread.start();
  auto loop = thread.loop();
  loop->after(3600, [] {});  // a far timer: the wait must be timed, not a spin
  loop->every(0.25, [] {});  // a slow repeating timer wakes it only a few times
  std::promise<double> start, end;
  // Both readings are posted so that they are taken on the loop's thread, and each get() waits for
  // its reading. In the second between them the repeating timer fires about four times, which
  // costs far less than the 0.1 s allowed.
  loop->post([&] { start.set_value(threadCpuSeconds()); });
  double t0 = start.get_future().get();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  loop->post([&] { end.set_value(threadCpuSeconds()); });
  double t1 = end.get_future().get();
  EXPECT_LT(t1 - t0, 0.1) << "loop thread used " << (t1 - t0) << " s of CPU while idle";
}

}  // namespace
}  // namespace tw::rt
