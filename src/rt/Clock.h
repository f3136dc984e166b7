#pragma once

#include <memory>
#include <mutex>

namespace tw::rt {

// Monotonic time in seconds. Run loops take one so that tests can drive timers by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The process-wide monotonic clock (std::chrono::steady_clock); one shared instance.
std::shared_ptr<Clock> systemClock();

// A clock that only moves when told. A loop sleeping on another thread does not notice an
// advance by itself: call RunLoop::runPending() on the loop's thread, or RunLoop::wake().
class ManualClock : public Clock {
 public:
  explicit ManualClock(double start = 0.0);
  double now() const override;
  void advance(double seconds);  // negative steps are ignored: the clock is monotonic
  void set(double seconds);      // ignored when it would move the clock back

 private:
  mutable std::mutex mutex_;
  double now_;
};

}  // namespace tw::rt
