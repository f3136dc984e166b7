/*
 * Sleeps until an SDL event, a wake-up or the timeout arrives, then hands waiting events to a
 * callback. The constructor reads the current video driver to choose between SDL's wait and a
 * condition variable, so video must be initialised first. A wake-up is itself an SDL event, so
 * both ways of sleeping notice it.
 */
#include "ui/sdl/SdlEventWaiter.h"

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace tw::ui {

uint32_t SdlEventWaiter::wakeEventType() {
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

SdlEventWaiter::SdlEventWaiter(std::function<void()> beforeSleep, std::function<void()> onEvents)
    : beforeSleep_(std::move(beforeSleep)), onEvents_(std::move(onEvents)) {
  wakeEventType();
  const char* driver = SDL_GetCurrentVideoDriver();
  ownWait_ = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (ownWait_) SDL_AddEventWatch(&SdlEventWaiter::watch, this);
}

SdlEventWaiter::~SdlEventWaiter() {
  if (ownWait_) SDL_DelEventWatch(&SdlEventWaiter::watch, this);
}

// Runs on the thread that pushes the event. Setting the flag under the mutex means a push just
// before the sleep is not lost.
int SdlEventWaiter::watch(void* self, SDL_Event*) {
  auto* waiter = static_cast<SdlEventWaiter*>(self);
  {
    std::lock_guard lock(waiter->mutex_);
    waiter->pending_ = true;
  }
  waiter->pushed_.notify_one();
  return 0;
}

void SdlEventWaiter::sleepUntilPushed(std::optional<double> timeoutSeconds) {
  std::unique_lock lock(mutex_);
  // Events already queued (pushed before the watch saw a sleeper) end the sleep at once.
  if (!pending_ && SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
    pending_ = true;
  }
  auto woken = [this] { return pending_; };
  if (!timeoutSeconds) {
    pushed_.wait(lock, woken);
  } else {
    // The predicate ignores spurious wake-ups; a negative timeout does not wait.
    pushed_.wait_for(lock, std::chrono::duration<double>(std::max(*timeoutSeconds, 0.0)), woken);
  }
  pending_ = false;
}

void SdlEventWaiter::wait(std::optional<double> timeoutSeconds) {
  if (beforeSleep_) beforeSleep_();
  ++sleeps_;
  bool ready;
  if (ownWait_) {
    sleepUntilPushed(timeoutSeconds);
    SDL_PumpEvents();
    ready = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
  } else if (!timeoutSeconds) {
    // Passing null leaves the event in the queue for onEvents_ to collect.
    ready = SDL_WaitEvent(nullptr) == 1;
  } else {
    // Rounded up, so a timer is never woken for before it is due (which would spin).
    double ms = std::ceil(std::max(*timeoutSeconds, 0.0) * 1000);
    // 16.3 ms becomes 17, and a timeout too long for an int is capped at its maximum.
    int timeout = ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                       : static_cast<int>(ms);
    ready = timeout > 0 ? SDL_WaitEventTimeout(nullptr, timeout) == 1 : false;
  }
  if (!ready) return;
  // A wake-up only ends the sleep; the loop looks at its own work next.
  SDL_FlushEvent(wakeEventType());
  // Checked after the flush, so a wake-up alone does not call onEvents_.
  if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 && onEvents_) {
    onEvents_();
  }
}

void SdlEventWaiter::wake() {
  SDL_Event event{};
  event.type = wakeEventType();
  // SDL copies the event into its queue, so a local variable is enough.
  SDL_PushEvent(&event);
}

}  // namespace tw::ui
