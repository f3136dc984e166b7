#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rt/Clock.h"
#include "rt/RunLoop.h"

namespace tw::rt {

// A std::thread that runs its own RunLoop until stopped. The loop exists from construction,
// so work can be posted before start(); it runs once the thread is up.
class Thread {
 public:
  explicit Thread(std::string name, std::shared_ptr<Clock> clock = systemClock());
  ~Thread();  // stops and joins
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void start();  // no effect when already running
  // Ends the loop and joins. Work still queued stays queued for a later start(). Called from
  // the thread itself it only ends the loop; the join happens in the next start() or ~Thread.
  void stop();
  std::shared_ptr<RunLoop> loop() const;
  const std::string& name() const { return name_; }
  bool isRunning() const;
  bool isCurrent() const;  // true on this thread

 private:
  const std::string name_;
  const std::shared_ptr<RunLoop> loop_;
  const std::shared_ptr<std::atomic<bool>>
      running_;  // shared with the thread, which may outlive us
  mutable std::mutex mutex_;
  std::thread thread_;
  std::thread::id id_;
  bool stoppedFromInside_ = false;  // thread_ is ending but not yet joined
};

}  // namespace tw::rt
