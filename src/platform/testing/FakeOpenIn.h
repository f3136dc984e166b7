// "Open in" for screen tests: remembers what it was offered and answers as the test says.
#pragma once

#include <vector>

#include "platform/OpenIn.h"

namespace tw::plat::testing {

class FakeOpenIn : public OpenIn {
 public:
  bool canOpen = true;
  std::vector<std::string> offered;

  bool presentOpenInMenu(const std::string& path) override {
    offered.push_back(path);
    return canOpen;
  }
};

}  // namespace tw::plat::testing
