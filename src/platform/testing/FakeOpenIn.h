// "Open in" for screen tests: remembers what it was offered and answers as the test says.
#pragma once

#include <vector>

#include "platform/OpenIn.h"

namespace tw::plat::testing {

class FakeOpenIn : public OpenIn {
 public:
  bool canOpen = true;
  std::vector<std::string> offered;

  // Answers at once, from inside the call.
  void presentOpenInMenu(const std::string& path, std::function<void(bool taken)> answer) override {
    offered.push_back(path);
    answer(canOpen);
  }
};

}  // namespace tw::plat::testing
