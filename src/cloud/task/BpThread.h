#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "rt/Thread.h"

namespace tw {

// The one worker thread of the cloud transfers, the usage report, the cache facade and the
// peer engine's background work. Work handed to it runs in order; it sleeps while it has none.
class BpThread : public rt::Thread {
 public:
  // Made and started on first call.
  static BpThread& instance();

  BpThread();

  void start();   // mShouldLoopRun true, the thread runs
  void cancel();  // mShouldLoopRun false; the loop ends after its current turn
  bool shouldLoopRun() const { return mShouldLoopRun; }

  // Runs fn on the thread without waiting for it.
  void perform(std::function<void()> fn);
  std::shared_ptr<rt::RunLoop> mLoop() const { return loop(); }

 private:
  std::atomic<bool> mShouldLoopRun{true};
};

}  // namespace tw
