// Lets the main run loop sleep in SDL's event wait, so that one thread waits for window events,
// posted work and the next timer at once, and an idle window uses no CPU.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "rt/RunLoop.h"

union SDL_Event;

namespace tw::ui {

class SdlEventWaiter : public rt::LoopWaiter {
 public:
  // beforeSleep runs on the loop's thread each time the loop is about to sleep (the window
  // draws its frame there); onEvents runs when window events are waiting (it drains them).
  SdlEventWaiter(std::function<void()> beforeSleep, std::function<void()> onEvents);
  ~SdlEventWaiter() override;

  void wait(std::optional<double> timeoutSeconds) override;
  void wake() override;  // any thread

  // Sleeps so far, for tests.
  uint64_t sleepCount() const { return sleeps_; }
  // The event type wake() pushes; the window's event pump ignores it.
  static uint32_t wakeEventType();

 private:
  static int watch(void* self, SDL_Event* event);
  void sleepUntilPushed(std::optional<double> timeoutSeconds);

  std::function<void()> beforeSleep_;
  std::function<void()> onEvents_;
  uint64_t sleeps_ = 0;
  // Drivers without a display of their own (offscreen, dummy) get events only from
  // SDL_PushEvent, and SDL waits for them by polling every millisecond; for those the waiter
  // sleeps on its own condition, woken by every pushed event.
  bool ownWait_ = false;
  std::mutex mutex_;
  std::condition_variable pushed_;
  bool pending_ = false;
};

}  // namespace tw::ui
