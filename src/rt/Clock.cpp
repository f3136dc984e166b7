#include "rt/Clock.h"

#include <chrono>

namespace tw::rt {

namespace {

class SteadyClock : public Clock {
 public:
  double now() const override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

ManualClock::ManualClock(double start) : now_(start) {}

double ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::advance(double seconds) {
  if (!(seconds > 0.0)) return;
  std::lock_guard lock(mutex_);
  now_ += seconds;
}

void ManualClock::set(double seconds) {
  std::lock_guard lock(mutex_);
  if (seconds > now_) now_ = seconds;
}

}  // namespace tw::rt
