#include "ui/sdl/SdlEventWaiter.h"

#include <SDL.h>

#include <cmath>
#include <limits>

namespace tw::ui {

uint32_t SdlEventWaiter::wakeEventType() {
  static const uint32_t type = SDL_RegisterEvents(1);
  return type;
}

SdlEventWaiter::SdlEventWaiter(std::function<void()> beforeSleep, std::function<void()> onEvents)
    : beforeSleep_(std::move(beforeSleep)), onEvents_(std::move(onEvents)) {
  wakeEventType();
}

void SdlEventWaiter::wait(std::optional<double> timeoutSeconds) {
  if (beforeSleep_) beforeSleep_();
  ++sleeps_;
  bool ready;
  if (!timeoutSeconds) {
    ready = SDL_WaitEvent(nullptr) == 1;
  } else {
    // Rounded up, so a timer is never woken for before it is due (which would spin).
    double ms = std::ceil(std::max(*timeoutSeconds, 0.0) * 1000);
    int timeout = ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                       : static_cast<int>(ms);
    ready = timeout > 0 ? SDL_WaitEventTimeout(nullptr, timeout) == 1 : false;
  }
  if (!ready) return;
  // A wake-up only ends the sleep; the loop looks at its own work next.
  SDL_FlushEvent(wakeEventType());
  if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 && onEvents_) {
    onEvents_();
  }
}

void SdlEventWaiter::wake() {
  SDL_Event event{};
  event.type = wakeEventType();
  SDL_PushEvent(&event);
}

}  // namespace tw::ui
