/*
 * Keeps one loop together with the id of the thread that claimed it; isMainThread() compares the
 * calling thread with that id.
 */
#include "ui/MainThread.h"

#include <thread>

namespace tw::ui {
namespace {

struct MainState {
  std::shared_ptr<rt::RunLoop> loop;
  std::thread::id thread;
};

MainState& state() {
  static MainState s;
  return s;
}

}  // namespace

std::shared_ptr<rt::RunLoop> mainLoopShared() {
  MainState& s = state();
  // The first call claims its own thread as the main one, so it has to come from the intended
  // thread.
  if (!s.loop) {
    s.loop = rt::RunLoop::main();
    s.thread = std::this_thread::get_id();
  }
  return s.loop;
}

rt::RunLoop& mainLoop() { return *mainLoopShared(); }

void setMainLoop(std::shared_ptr<rt::RunLoop> loop) {
  MainState& s = state();
  s.loop = std::move(loop);
  s.thread = std::this_thread::get_id();
  if (s.loop) s.loop->bindToCurrentThread();
}

bool isMainThread() {
  MainState& s = state();
  if (!s.loop) return true;  // nothing has claimed a thread yet
  return s.thread == std::this_thread::get_id();
}

double now() { return mainLoop().clock()->now(); }

}  // namespace tw::ui
