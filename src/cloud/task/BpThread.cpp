#include "cloud/task/BpThread.h"

namespace tw {

BpThread& BpThread::instance() {
  // Never destroyed: work may still be queued at exit, and joining then would wait for it.
  static BpThread* const thread = [] {
    auto* t = new BpThread();
    t->start();
    return t;
  }();
  return *thread;
}

BpThread::BpThread() : rt::Thread("BpThread") {}

void BpThread::start() {
  mShouldLoopRun = true;
  rt::Thread::start();
}

void BpThread::cancel() {
  mShouldLoopRun = false;
  // Wakes the loop so that it ends now rather than at its next piece of work.
  loop()->stop();
}

void BpThread::perform(std::function<void()> fn) { loop()->post(std::move(fn)); }

}  // namespace tw
