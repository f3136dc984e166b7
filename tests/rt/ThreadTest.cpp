/*
 * Exercises Thread together with the RunLoop it owns: naming, starting, stopping, restarting, and
 * stopping from inside its own work. Most checks go through onThread, which posts a function to
 * the loop and blocks the test thread until the result comes back through a promise. Waits on
 * promises have a time limit, so a loop that never runs its work shows up as a failed test and not
 * as an endless wait.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "rt/Thread.h"

namespace tw::rt {
namespace {

// Runs fn on the thread's loop and waits for its answer (a default value if none comes).
template <typename Fn>
auto onThread(Thread& thread, Fn fn) {
  using Result = decltype(fn());
  // Shared with the posted lambda because this function may return on a timeout; work that runs
  // later must still find a live promise.
  auto answer = std::make_shared<std::promise<Result>>();
  auto future = answer->get_future();
  thread.loop()->post([answer, fn] { answer->set_value(fn()); });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the thread did not answer";
    return Result{};
  }
  return future.get();
}

TEST(ThreadTest, RunsItsLoopOnItsOwnNamedThread) {
  Thread thread("worker-thread-with-a-long-name");
  thread.start();
  EXPECT_TRUE(thread.isRunning());
  auto id = onThread(thread, [] { return std::this_thread::get_id(); });
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(onThread(thread,
                     [] {
                       char name[32] = {};
                       pthread_getname_np(pthread_self(), name, sizeof name);
                       return std::string(name);
                     }),
            "worker-thread-w");  // the kernel keeps 15 characters
  EXPECT_TRUE(onThread(thread, [&] { return thread.isCurrent() && thread.loop()->isCurrent(); }));
  EXPECT_EQ(onThread(thread, [] { return RunLoop::current(); }), thread.loop().get());
  EXPECT_FALSE(thread.isCurrent());
  EXPECT_FALSE(thread.loop()->isCurrent());
}

// The loop exists before start(), so work can be queued on it early and must not be lost.
TEST(ThreadTest, WorkPostedBeforeStartRunsOnceStarted) {
  Thread thread("early");
  std::promise<void> ran;
  thread.loop()->post([&] { ran.set_value(); });
  thread.start();
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(ThreadTest, StopJoinsAndKeepsLaterWorkForTheNextStart) {
  Thread thread("restart");
  // Atomic because the worker increments it while the test thread reads it.
  std::atomic<int> runs{0};
  thread.start();
  onThread(thread, [&] { return ++runs; });
  thread.stop();
  EXPECT_FALSE(thread.isRunning());

  thread.loop()->post([&] { ++runs; });
  EXPECT_EQ(runs, 1) << "nothing runs while stopped";
  thread.start();
  // The increment queued while stopped comes first in the loop, so this later query sees 1 + 1 =
  // 2.
  EXPECT_EQ(onThread(thread, [&] { return runs.load(); }), 2);
  thread.stop();
  thread.stop();  // twice is harmless
}

TEST(ThreadTest, StopRightAfterStartDoesNotHang) {
  // stop() may arrive before the new thread has entered its loop; fifty rounds give that race many
  // chances to show as a hang.
  for (int i = 0; i < 50; ++i) {
    Thread thread("quick");
    thread.start();
    thread.stop();
  }
  Thread never("never");
  never.stop();  // never started
  SUCCEED();
}

TEST(ThreadTest, DestructorStopsAndJoins) {
  // Lives outside the inner scope so that it outlasts the thread that writes to it.
  std::atomic<bool> finished{false};
  {
    Thread thread("scoped");
    thread.start();
    thread.loop()->post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
    onThread(thread, [] { return 0; });
  }
  EXPECT_TRUE(finished);
}

TEST(ThreadTest, StopFromItsOwnWorkEndsTheLoopWithoutDeadlock) {
  Thread thread("self-stop");
  thread.start();
  std::promise<void> stopped;
  // A thread cannot join itself, so stop() has to return here without waiting; the promise is set
  // only after it did.
  thread.loop()->post([&] {
    thread.stop();
    stopped.set_value();
  });
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The loop ends after that call; a later start() picks the thread up again.
  thread.start();
  // The answer is 5 because onThread returns 0 on a timeout, which must not pass for a real reply.
  EXPECT_EQ(onThread(thread, [] { return 5; }), 5);
}

TEST(ThreadTest, LoopTimersRunOnTheThread) {
  Thread thread("timers");
  thread.start();
  std::promise<std::thread::id> fired;
  thread.loop()->after(0.01, [&] { fired.set_value(std::this_thread::get_id()); });
  auto future = fired.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace tw::rt
