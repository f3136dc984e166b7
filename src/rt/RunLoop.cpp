/*
 * Runs posted functions and timers one at a time on the thread that drives the loop, and sleeps in
 * a waiter while nothing is due. Producers add to the queue or the timer map under the loop's
 * mutex and wake the waiter; the driving thread takes work out under the same mutex and calls it
 * after unlocking, so a callback may post, schedule or cancel. Running forever, for a time, until
 * a condition or without waiting are modes of one shared loop. Thread-local pointers record which
 * loop a thread runs or is bound to, and whether its wakes are being held back.
 */
#include "rt/RunLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <vector>

namespace tw::rt {

namespace {

// Longest single sleep; the loop simply looks again afterwards. Keeps deadline arithmetic far
// from overflow when a timer is due in the distant future.
constexpr double kMaxWaitSeconds = 3600.0;
// Keeps the interval of a repeating timer above zero, which the catch-up division in
// runOneDueTimer needs; every(0) fires at most about a thousand times a second.
constexpr double kMinRepeatInterval = 0.001;

// The flag outlasts the notification: a wake that comes after the loop found no work but before it
// sleeps makes the next wait return at once. Several wakes before one wait merge into one.
class ConditionWaiter : public LoopWaiter {
 public:
  void wait(std::optional<double> timeoutSeconds) override {
    std::unique_lock lock(mutex_);
    auto woken = [this] { return woken_; };
    if (!timeoutSeconds) {
      cv_.wait(lock, woken);
    } else if (*timeoutSeconds > 0.0) {
      double seconds = std::min(*timeoutSeconds, kMaxWaitSeconds);
      cv_.wait_for(lock, std::chrono::duration<double>(seconds), woken);
    }
    // Also reached with a timeout of zero or less, which does not sleep but still uses up a
    // pending wake.
    woken_ = false;
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

thread_local std::weak_ptr<RunLoop> tlsBound;
// Set only while a loop runs on this thread and preferred over the bound loop, so a callback sees
// the innermost loop that called it.
thread_local RunLoop* tlsRunning = nullptr;
thread_local RunLoop::HeldWakes* tlsHeldWakes = nullptr;

// Marks the loop as the one being run on this thread for the scope, nesting correctly.
class RunningScope {
 public:
  explicit RunningScope(RunLoop* loop) : previous_(tlsRunning) { tlsRunning = loop; }
  ~RunningScope() { tlsRunning = previous_; }
  RunningScope(const RunningScope&) = delete;
  RunningScope& operator=(const RunningScope&) = delete;

 private:
  RunLoop* previous_;
};

// Run limits use real time rather than the loop's clock, so they still expire when a manual clock
// stands still.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- Timer ----

Timer::Timer(PassKey, std::weak_ptr<RunLoop> loop, double interval, const void* owner,
             std::function<void()> fn)
    : loop_(std::move(loop)),
      interval_(interval),
      owner_(owner),
      fn_(std::make_shared<std::function<void()>>(std::move(fn))) {}

Timer::~Timer() = default;

void Timer::cancel() {
  if (auto loop = loop_.lock()) {
    loop->cancelTimer(*this);
  } else {
    // With the loop gone there is no map entry to remove, so the flag is all that is left to
    // clear.
    active_ = false;
  }
}

bool Timer::isActive() const { return active_.load(); }

// ---- RunLoop ----

std::shared_ptr<RunLoop> RunLoop::create(std::shared_ptr<Clock> clock) {
  if (!clock) clock = systemClock();
  auto loop = std::make_shared<RunLoop>(PassKey{}, clock);
  if (auto manual = std::dynamic_pointer_cast<ManualClock>(clock)) {
    // A loop asleep on another thread must look again when the test moves time.
    manual->addListener([weak = std::weak_ptr<RunLoop>(loop)] {
      // Held weakly because the loop owns the clock: a strong reference here would keep both alive
      // for good. The result tells whether the loop still exists.
      auto alive = weak.lock();
      if (alive) alive->wake();
      return alive != nullptr;
    });
  }
  return loop;
}

RunLoop::RunLoop(PassKey, std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), defaultWaiter_(std::make_shared<ConditionWaiter>()) {}

RunLoop::~RunLoop() {
  std::deque<std::function<void()>> posted;
  std::map<Timer::Key, std::shared_ptr<Timer>> timers;
  {
    std::lock_guard lock(mutex_);
    posted.swap(posted_);
    timers.swap(timers_);
  }
  for (auto& [key, timer] : timers) timer->active_ = false;
  // Destroyed here, outside the lock, since captured objects may do anything when they go.
}

RunLoop* RunLoop::current() {
  if (tlsRunning) return tlsRunning;
  auto bound = tlsBound.lock();
  // A loop can be bound again from another thread while this thread still remembers it, so the
  // binding is checked from the loop's side too.
  return bound && bound->isCurrent() ? bound.get() : nullptr;
}

std::shared_ptr<RunLoop> RunLoop::currentShared() {
  if (tlsRunning) return tlsRunning->shared_from_this();
  auto bound = tlsBound.lock();
  return bound && bound->isCurrent() ? bound : nullptr;
}

std::shared_ptr<RunLoop> RunLoop::main() {
  // Never destroyed, so that code running at exit may still reach it.
  static const auto* loop = [] {
    auto* made = new std::shared_ptr<RunLoop>(create());
    (*made)->bindToCurrentThread();
    return made;
  }();
  return *loop;
}

void RunLoop::post(std::function<void()> fn) {
  if (!fn) return;
  std::shared_ptr<LoopWaiter> w;
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    w = waiter_ ? waiter_ : defaultWaiter_;
  }
  // The function is already queued here; only the wake is delayed, so a loop that is awake may run
  // it before the holding scope ends.
  if (tlsHeldWakes) {
    tlsHeldWakes->hold(std::move(w));
    return;
  }
  w->wake();
}

RunLoop::HeldWakes::HeldWakes() : outer_(tlsHeldWakes) { tlsHeldWakes = this; }

RunLoop::HeldWakes::~HeldWakes() {
  tlsHeldWakes = outer_;
  // Inside another, the wakes wait for the outermost to end.
  for (auto& w : waiters_) {
    if (outer_) {
      outer_->hold(std::move(w));
    } else {
      w->wake();
    }
  }
  for (auto& wake : others_) {
    if (outer_) {
      outer_->others_.push_back(std::move(wake));
    } else {
      wake();
    }
  }
}

void RunLoop::HeldWakes::wakeOrHold(std::function<void()> wake) {
  if (tlsHeldWakes) {
    tlsHeldWakes->others_.push_back(std::move(wake));
  } else {
    wake();
  }
}

// Each waiter is kept once, so a hundred posts to one loop within a scope cost a single wake.
void RunLoop::HeldWakes::hold(std::shared_ptr<LoopWaiter> waiter) {
  for (const auto& w : waiters_) {
    if (w == waiter) return;
  }
  waiters_.push_back(std::move(waiter));
}

std::shared_ptr<Timer> RunLoop::after(double seconds, std::function<void()> fn, const void* owner) {
  return schedule(seconds, 0.0, std::move(fn), owner);
}

std::shared_ptr<Timer> RunLoop::every(double seconds, std::function<void()> fn, const void* owner) {
  // An infinite or NaN interval becomes one hour, which keeps the due times finite.
  double interval =
      std::isfinite(seconds) ? std::max(seconds, kMinRepeatInterval) : kMaxWaitSeconds;
  return schedule(interval, interval, std::move(fn), owner);
}

std::shared_ptr<Timer> RunLoop::schedule(double delay, double interval, std::function<void()> fn,
                                         const void* owner) {
  auto timer =
      std::make_shared<Timer>(Timer::PassKey{}, weak_from_this(), interval, owner, std::move(fn));
  if (!*timer->fn_) {
    timer->active_ = false;
    return timer;
  }
  if (!(delay > 0.0)) delay = 0.0;  // also NaN
  double due = clock_->now() + delay;
  std::shared_ptr<LoopWaiter> w;
  {
    std::lock_guard lock(mutex_);
    // The sequence number makes keys unique and lets timers with equal due times fire in the order
    // they were scheduled.
    timer->key_ = {due, nextSeq_++};
    timers_.emplace(timer->key_, timer);
    w = waiter_ ? waiter_ : defaultWaiter_;
  }
  w->wake();
  return timer;
}

void RunLoop::cancelTimer(Timer& timer) {
  std::shared_ptr<std::function<void()>> doomed;
  std::shared_ptr<Timer> unlinked;
  {
    std::lock_guard lock(mutex_);
    timer.active_ = false;
    auto it = timers_.find(timer.key_);
    // The key alone is not proof: a timer created with an empty function never entered the map and
    // holds no key of its own, so the entry must also be this very object.
    if (it != timers_.end() && it->second.get() == &timer) {
      unlinked = std::move(it->second);
      timers_.erase(it);
    }
    // Both locals are declared before the locked block, so the function and its captures are
    // destroyed after the mutex is released. A call under way holds its own reference and finishes
    // normally.
    doomed = std::move(timer.fn_);
  }
}

void RunLoop::cancelAll(const void* owner) {
  // A null owner means the timer belongs to nobody; without this check a null argument would
  // cancel all such timers at once.
  if (!owner) return;
  std::vector<std::shared_ptr<Timer>> doomed;
  std::vector<std::shared_ptr<std::function<void()>>> fns;
  {
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second->owner_ == owner) {
        it->second->active_ = false;
        fns.push_back(std::move(it->second->fn_));
        doomed.push_back(std::move(it->second));
        it = timers_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool RunLoop::runOnePosted() {
  std::function<void()> fn;
  {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return false;
    fn = std::move(posted_.front());
    posted_.pop_front();
  }
  fn();
  return true;
}

bool RunLoop::runOneDueTimer(double now) {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<std::function<void()>> fn;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return false;
    auto it = timers_.begin();
    if (it->first.first > now) return false;
    timer = std::move(it->second);
    timers_.erase(it);
    // Cancellation removes a timer from the map under this lock, so one found here is live;
    // the flag is checked anyway so that nothing cancelled can ever start.
    if (!timer->active_ || !timer->fn_) return true;
    // This second reference keeps the function alive when the callback cancels its own timer.
    fn = timer->fn_;
    timer->fires_++;
    if (timer->repeats()) {
      // Stay on the original grid; skip the beats missed while the loop was busy.
      double interval = timer->interval_;
      double next = timer->key_.first + interval;
      // With a key of 10, an interval of 1 and now at 13.5, next starts at 11, floor(2.5) + 1 adds
      // 3 beats, and the timer is due at 14.
      if (next <= now) next += interval * (std::floor((now - next) / interval) + 1.0);
      // Rounding may still leave next at or before now; giving up the grid then keeps the timer
      // from firing again in the same pass.
      if (next <= now) next = now + interval;
      timer->key_.first = next;
      // Back in the map before the call, so that the callback can cancel its timer and a nested
      // run can fire it again.
      timers_.emplace(timer->key_, timer);
    } else {
      timer->active_ = false;
      timer->fn_.reset();
    }
  }
  (*fn)();
  return true;
}

std::optional<double> RunLoop::secondsToNextTimer() {
  double due;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return std::nullopt;
    due = timers_.begin()->first.first;
  }
  return std::max(0.0, due - clock_->now());
}

std::shared_ptr<LoopWaiter> RunLoop::waiter() {
  std::lock_guard lock(mutex_);
  return waiter_ ? waiter_ : defaultWaiter_;
}

bool RunLoop::loop(Mode mode, double limitSeconds, const std::function<bool()>* pred, size_t* ran) {
  bindIfUnbound();
  RunningScope scope(this);
  const bool waits = mode != Mode::kNoWait;
  // A limit that is not finite counts as zero, so such a run ends at its first check.
  const double deadline = steadySeconds() + (std::isfinite(limitSeconds) ? limitSeconds : 0.0);
  const double snapshot = clock_->now();
  size_t count = 0;
  bool stopped = false;

  auto takeStop = [this] {
    std::lock_guard lock(mutex_);
    return stopRequested_;
  };
  // After each call: should this run end now?
  auto done = [&] {
    if (pred && (*pred)()) return true;
    if (waits && takeStop()) {
      stopped = true;
      return true;
    }
    return mode == Mode::kLimit && steadySeconds() >= deadline;
  };

  // Checked before any work: a condition that already holds, or a stop requested before a waiting
  // run began, ends the run without a single call.
  while (!done()) {
    size_t before = count;
    // Only the work present now, so that a stream of posts cannot starve the timers.
    size_t batch;
    {
      std::lock_guard lock(mutex_);
      batch = posted_.size();
    }
    bool finish = false;
    for (size_t i = 0; i < batch && !finish; ++i) {
      // A callback may have run this loop itself and emptied the queue, leaving fewer functions
      // than were counted.
      if (!runOnePosted()) break;
      ++count;
      finish = done();
    }
    // A run without waiting judges timers against the time it began, so a repeating timer
    // fires at most once per call however slow its calls are.
    double now = waits ? clock_->now() : snapshot;
    while (!finish && runOneDueTimer(now)) {
      ++count;
      finish = done();
    }
    if (finish) break;
    // Calls just made may have posted more, so the queue is looked at again before sleeping or
    // returning; runPending therefore also runs what its own calls post.
    if (count > before) continue;
    if (!waits) break;

    std::optional<double> timeout = secondsToNextTimer();
    if (mode == Mode::kLimit) {
      double remaining = deadline - steadySeconds();
      if (remaining <= 0.0) break;
      // With a timer due in 5 seconds and 2 seconds left of the limit, the sleep is 2 seconds.
      timeout = timeout ? std::min(*timeout, remaining) : remaining;
    }
    waiter()->wait(timeout);
  }
  if (stopped) {
    std::lock_guard lock(mutex_);
    // Cleared by the run that it ended, so in nested runs one stop ends the inner run and the
    // outer one goes on.
    stopRequested_ = false;
  }
  if (ran) *ran = count;
  return stopped;
}

void RunLoop::run() { loop(Mode::kForever, 0.0, nullptr, nullptr); }

void RunLoop::stop() {
  std::shared_ptr<LoopWaiter> w;
  {
    std::lock_guard lock(mutex_);
    stopRequested_ = true;
    w = waiter_ ? waiter_ : defaultWaiter_;
  }
  w->wake();
}

void RunLoop::runFor(double seconds) { loop(Mode::kLimit, seconds, nullptr, nullptr); }

bool RunLoop::runUntil(const std::function<bool()>& pred, double limitSeconds) {
  loop(Mode::kLimit, limitSeconds, &pred, nullptr);
  // Asked afresh, so the result is right after a timeout or a stop as well; pred is thus called
  // once more after it first held and must tolerate that.
  return pred();
}

size_t RunLoop::runPending() {
  size_t ran = 0;
  loop(Mode::kNoWait, 0.0, nullptr, &ran);
  return ran;
}

void RunLoop::wake() { waiter()->wake(); }

bool RunLoop::isCurrent() const {
  if (tlsRunning == this) return true;
  std::lock_guard lock(mutex_);
  return boundThread_ == std::this_thread::get_id();
}

void RunLoop::bindToCurrentThread() {
  {
    std::lock_guard lock(mutex_);
    boundThread_ = std::this_thread::get_id();
  }
  tlsBound = weak_from_this();
}

void RunLoop::bindIfUnbound() {
  {
    std::lock_guard lock(mutex_);
    // The first thread to run an unbound loop becomes its thread; later runs elsewhere do not
    // change that.
    if (boundThread_ != std::thread::id()) return;
  }
  bindToCurrentThread();
}

void RunLoop::setWaiter(std::shared_ptr<LoopWaiter> waiter) {
  std::shared_ptr<LoopWaiter> old;
  {
    std::lock_guard lock(mutex_);
    old = waiter_ ? waiter_ : defaultWaiter_;
    // Null brings back the default waiter.
    waiter_ = std::move(waiter);
  }
  // A loop asleep in the old waiter must move over to the new one.
  old->wake();
}

const std::shared_ptr<Clock>& RunLoop::clock() const { return clock_; }

size_t RunLoop::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

}  // namespace tw::rt
