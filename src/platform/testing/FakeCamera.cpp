/*
 * Answers a camera request from a queue of prepared shots, through a task on the main loop and not
 * from inside present().
 */
#include "platform/testing/FakeCamera.h"

#include <algorithm>

#include "ui/MainThread.h"

namespace tw::plat::testing {

std::vector<std::string> FakeCamera::mediaTypes() const {
  if (!isAvailable) return {};
  return {kMediaTypeImage, kMediaTypeMovie};
}

void FakeCamera::present(const std::vector<std::string>& allowed,
                         std::function<void(std::optional<CameraShot>)> done) {
  presented.push_back(allowed);
  std::optional<CameraShot> shot;
  if (isAvailable && !shots.empty()) {
    // The shot leaves the queue even when its type is not allowed, so the next present() gets the
    // one after it.
    CameraShot next = std::move(shots.front());
    shots.pop_front();
    if (std::find(allowed.begin(), allowed.end(), next.mediaType) != allowed.end())
      shot = std::move(next);
  }
  ui::mainLoop().post(
      [done = std::move(done), shot = std::move(shot)]() mutable { done(std::move(shot)); });
}

}  // namespace tw::plat::testing
