// The "open in" menu: offers a file to the other programs that can take it.
#pragma once

#include <string>

namespace tw::plat {

class OpenIn {
 public:
  virtual ~OpenIn() = default;
  // Hands the file on; false when no program can take it (the caller then says so).
  virtual bool presentOpenInMenu(const std::string& path) = 0;
};

}  // namespace tw::plat
