// "Open in" on a desktop: the desktop's program for the file's type opens it.
#pragma once

#include "platform/DesktopOpener.h"
#include "platform/OpenIn.h"

namespace tw::plat {

class DesktopOpenIn : public OpenIn {
 public:
  // How long the menu waits, off the main thread, to hear that no program could take the file.
  // A program still running after it has taken the file.
  static constexpr double kDefaultWaitSeconds = 1.0;

  explicit DesktopOpenIn(DesktopOpener opener = DesktopOpener(),
                         double waitSeconds = kDefaultWaitSeconds);

  void presentOpenInMenu(const std::string& path, std::function<void(bool taken)> answer) override;

 private:
  DesktopOpener opener_;
  double waitSeconds_;
};

}  // namespace tw::plat
