// The "open in" menu: offers a file to the other programs that can take it.
#pragma once

#include <functional>
#include <string>

namespace tw::plat {

class OpenIn {
 public:
  virtual ~OpenIn() = default;
  // Hands the file on and calls `answer` once, on the main thread: false when no program can
  // take it (the caller then says so). The call itself never waits for a program; a stand-in
  // may answer from inside it.
  virtual void presentOpenInMenu(const std::string& path,
                                 std::function<void(bool taken)> answer) = 0;
};

}  // namespace tw::plat
