/*
 * Supplies monotonic seconds, either from the system or from a clock moved by hand. For the
 * latter, advance() and set() change now_ under the mutex, release it, then call notify(), which
 * runs the listeners.
 */
#include "rt/Clock.h"

#include <algorithm>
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
  // Written as a negated comparison so that NaN is turned away as well as zero and negative steps.
  if (!(seconds > 0.0)) return;
  {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  notify();
}

void ManualClock::set(double seconds) {
  {
    std::lock_guard lock(mutex_);
    if (!(seconds > now_)) return;
    now_ = seconds;
  }
  notify();
}

void ManualClock::addListener(std::function<bool()> listener) {
  if (!listener) return;
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(nextListenerId_++, std::move(listener));
}

void ManualClock::notify() {
  std::vector<std::pair<uint64_t, std::function<bool()>>> listeners;
  {
    std::lock_guard lock(mutex_);
    // The listeners run from a copy without the lock, so one may call now() or addListener()
    // without a deadlock.
    listeners = listeners_;
  }
  std::vector<uint64_t> gone;
  for (auto& [id, listener] : listeners) {
    if (!listener()) gone.push_back(id);
  }
  if (gone.empty()) return;
  std::lock_guard lock(mutex_);
  // Entries are matched by id, not by position, because listeners_ may have changed since the
  // copy.
  std::erase_if(listeners_, [&](const auto& entry) {
    return std::find(gone.begin(), gone.end(), entry.first) != gone.end();
  });
}

}  // namespace tw::rt
