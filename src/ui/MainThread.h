// The toolkit's thread and loop. Everything in ui runs on the thread of the main loop; work
// from other threads reaches it through mainLoop().post().
#pragma once

#include <cassert>
#include <memory>

#include "rt/RunLoop.h"

namespace tw::ui {

// The loop the toolkit's timers, animations and layout passes run on: rt::RunLoop::main()
// unless setMainLoop() named another one (the headless harness uses one on a manual clock).
// Screens schedule their delayed and repeating calls here (or through ViewController's
// after() and every()), not on rt::RunLoop::main() itself, so that the harness's clock drives
// them.
rt::RunLoop& mainLoop();
std::shared_ptr<rt::RunLoop> mainLoopShared();
// Replaces the loop and makes the calling thread the toolkit's thread; nullptr goes back to
// rt::RunLoop::main().
void setMainLoop(std::shared_ptr<rt::RunLoop> loop);
bool isMainThread();
// Seconds on the main loop's clock.
double now();

}  // namespace tw::ui

// A call from another thread is a programming error.
#define TW_UI_ASSERT_MAIN() assert(::tw::ui::isMainThread() && "ui used off the main thread")
