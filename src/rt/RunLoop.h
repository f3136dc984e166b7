#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "rt/Clock.h"

namespace tw::rt {

class RunLoop;

// A delayed or repeating call scheduled on a RunLoop. The loop keeps it alive until it has
// fired (one-shot) or been cancelled, so the returned pointer may be dropped.
class Timer {
 public:
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // After cancel() returns the call never starts, whichever thread cancels. A call that has
  // already started on the loop's thread runs to its end. Harmless after the loop is gone.
  void cancel();
  // True until a one-shot timer has started its call or the timer has been cancelled.
  bool isActive() const;
  // Calls started so far; once cancel() has returned it no longer changes.
  uint64_t fireCount() const { return fires_.load(); }
  bool repeats() const { return interval_ > 0.0; }
  const void* owner() const { return owner_; }

 private:
  friend class RunLoop;
  struct PassKey {};

 public:
  Timer(PassKey, std::weak_ptr<RunLoop> loop, double interval, const void* owner,
        std::function<void()> fn);

 private:
  using Key = std::pair<double, uint64_t>;  // (due time, sequence): earlier first, then older

  std::weak_ptr<RunLoop> loop_;
  const double interval_;  // 0 for a one-shot call
  const void* const owner_;
  std::atomic<bool> active_{true};
  std::atomic<uint64_t> fires_{0};
  // Touched only under the loop's lock.
  std::shared_ptr<std::function<void()>> fn_;
  Key key_{0.0, 0};
};

// How an idle loop sleeps. The default blocks on a condition variable; the window layer plugs
// in its own event wait for the main thread.
class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  // Returns when woken, when the timeout (seconds, none = forever) has passed, or spuriously.
  // A wake() that came before wait() makes the next wait() return at once.
  virtual void wait(std::optional<double> timeoutSeconds) = 0;
  virtual void wake() = 0;  // any thread
};

// A per-thread event loop: posted work in FIFO order and timers on an injectable clock.
//
// Binding: a loop belongs to one thread. main() binds to its first caller, Thread binds its
// loop to its own thread, bindToCurrentThread() binds explicitly; otherwise the first run*()
// call binds the loop to the calling thread. current() answers the loop being run on this
// thread, else the loop bound to it.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
  struct PassKey {};

 public:
  static std::shared_ptr<RunLoop> create(std::shared_ptr<Clock> clock = systemClock());
  static RunLoop* current();
  static std::shared_ptr<RunLoop> currentShared();  // same as current(), owning
  // The main thread's loop, made on the first call and bound to that caller: call it first
  // from the main thread at start-up.
  static std::shared_ptr<RunLoop> main();

  RunLoop(PassKey, std::shared_ptr<Clock> clock);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  void post(std::function<void()> fn);  // any thread, FIFO, runs on the loop's thread

  // While one lives on a thread, the loops that thread posts to are woken only when it ends
  // (the work itself is queued at once, in order), each once, or when the outermost of nested
  // ones ends: a thread with something more pressing than waking another (a transfer's next
  // request) does that first.
  class HeldWakes {
   public:
    HeldWakes();
    ~HeldWakes();  // wakes them
    HeldWakes(const HeldWakes&) = delete;
    HeldWakes& operator=(const HeldWakes&) = delete;
    void hold(std::shared_ptr<LoopWaiter> waiter);
    // Runs `wake` (the wake-up of another thread) now, or when the outermost one held on this
    // thread ends.
    static void wakeOrHold(std::function<void()> wake);

   private:
    HeldWakes* const outer_;
    std::vector<std::shared_ptr<LoopWaiter>> waiters_;
    std::vector<std::function<void()>> others_;
  };

  // Delayed and repeating calls, timed on clock(). A repeating timer keeps its cadence: its
  // next due time is the previous due time plus the interval, and calls missed while the loop
  // was busy are skipped rather than run in a burst. A non-positive delay means "as soon as
  // possible, after work already posted"; a repeating interval is at least 1 ms.
  std::shared_ptr<Timer> after(double seconds, std::function<void()> fn,
                               const void* owner = nullptr);
  std::shared_ptr<Timer> every(double seconds, std::function<void()> fn,
                               const void* owner = nullptr);
  void cancelAll(const void* owner);  // drops every pending timer aimed at owner; any thread

  // run() processes work until stop(). A stop() that comes before run() makes the next run()
  // return at once; run() clears it on return, so a loop can be run again.
  void run();
  void stop();  // any thread
  // runFor/runUntil measure their limit in real (steady) time, whatever the loop's clock is,
  // so that a test on a ManualClock cannot hang. Both also return on stop().
  void runFor(double seconds);
  bool runUntil(const std::function<bool()>& pred, double limitSeconds);  // pred() at the end
  size_t runPending();  // runs posted work and due timers now, without waiting; returns calls run
  void wake();          // makes a sleeping loop look again (e.g. after ManualClock::advance)

  bool isCurrent() const;
  void bindToCurrentThread();
  void setWaiter(std::shared_ptr<LoopWaiter> waiter);  // nullptr restores the default
  const std::shared_ptr<Clock>& clock() const;

  size_t pendingTimerCount() const;  // for tests and diagnostics

 private:
  friend class Timer;
  enum class Mode { kForever, kLimit, kNoWait };

  std::shared_ptr<Timer> schedule(double delay, double interval, std::function<void()> fn,
                                  const void* owner);
  bool loop(Mode mode, double limitSeconds, const std::function<bool()>* pred, size_t* ran);
  bool runOnePosted();
  bool runOneDueTimer(double now);
  std::optional<double> secondsToNextTimer();
  void cancelTimer(Timer& timer);
  void bindIfUnbound();
  std::shared_ptr<LoopWaiter> waiter();

  const std::shared_ptr<Clock> clock_;
  const std::shared_ptr<LoopWaiter> defaultWaiter_;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::map<Timer::Key, std::shared_ptr<Timer>> timers_;
  uint64_t nextSeq_ = 1;
  std::shared_ptr<LoopWaiter> waiter_;
  bool stopRequested_ = false;
  std::thread::id boundThread_;
};

}  // namespace tw::rt
