/*
 * Passes a readable file to the desktop opener and reports whether a program took it, with the
 * answer posted on the main loop in either case.
 */
#include "platform/DesktopOpenIn.h"

#include <unistd.h>

#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "ui/MainThread.h"

namespace tw::plat {

DesktopOpenIn::DesktopOpenIn(DesktopOpener opener, double waitSeconds)
    : opener_(std::move(opener)), waitSeconds_(waitSeconds) {}

void DesktopOpenIn::presentOpenInMenu(const std::string& path,
                                      std::function<void(bool taken)> answer) {
  auto loop = ui::mainLoopShared();
  if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
    rt::logLine("open in: the file is missing or unreadable");
    loop->post([answer = std::move(answer)] { answer(false); });
    return;
  }
  opener_.openWatched(path, waitSeconds_, std::move(loop),
                      [answer = std::move(answer)](DesktopOpener::Result result) {
                        // A program still running counts as taken: with a wait of 1.0 second, a
                        // viewer open after that answers true, one that exits with status 3 before
                        // it answers false.
                        answer(result != DesktopOpener::Result::kFailed);
                      });
}

}  // namespace tw::plat
