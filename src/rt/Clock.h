#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tw::rt {

// Monotonic time in seconds. Run loops take one so that tests can drive timers by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The process-wide monotonic clock (std::chrono::steady_clock); one shared instance.
std::shared_ptr<Clock> systemClock();

// A clock that only moves when told. Every RunLoop made on it is woken when it moves, so a
// loop running on another thread (a Thread made with this clock) runs what fell due by
// itself; a loop driven by hand runs it on the next runPending().
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start = 0.0);
  double now() const override;
  void advance(double seconds);  // negative steps are ignored: the clock is monotonic
  void set(double seconds);      // ignored when it would move the clock back

  // Called after every move, outside the clock's lock; a listener returning false is dropped.
  void addListener(std::function<bool()> listener);

 private:
  void notify();

  mutable std::mutex mutex_;
  double now_;
  std::vector<std::pair<uint64_t, std::function<bool()>>> listeners_;
  uint64_t nextListenerId_ = 1;
};

}  // namespace tw::rt
