// A camera for screen tests: available or not as the test says, and each present() answers
// with the next queued shot (or a cancel when none is queued or its type is not allowed).
#pragma once

#include <deque>

#include "platform/Camera.h"

namespace tw::plat::testing {

class FakeCamera : public Camera {
 public:
  bool isAvailable = false;
  std::deque<CameraShot> shots;
  // The allowed types of every present(), in order.
  std::vector<std::vector<std::string>> presented;

  bool available() const override { return isAvailable; }
  std::vector<std::string> mediaTypes() const override;
  void present(const std::vector<std::string>& allowed,
               std::function<void(std::optional<CameraShot>)> done) override;
};

}  // namespace tw::plat::testing
