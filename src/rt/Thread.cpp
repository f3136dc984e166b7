#include "rt/Thread.h"

#include <pthread.h>

namespace tw::rt {

Thread::Thread(std::string name, std::shared_ptr<Clock> clock)
    : name_(std::move(name)),
      loop_(RunLoop::create(std::move(clock))),
      running_(std::make_shared<std::atomic<bool>>(false)) {}

Thread::~Thread() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    loop_->stop();
    thread = std::move(thread_);
  }
  if (thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own work: it cannot join itself. The thread keeps what it uses alive.
    thread.detach();
  } else {
    thread.join();
  }
}

void Thread::start() {
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id() || !stoppedFromInside_) return;
      previous = std::move(thread_);  // stopped from inside; its join is still owed
    }
  }
  if (previous.joinable()) previous.join();

  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;  // another start() won
  stoppedFromInside_ = false;
  running_->store(true);
  thread_ = std::thread([loop = loop_, name = name_, running = running_] {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    loop->bindToCurrentThread();
    loop->run();
    running->store(false);
  });
  id_ = thread_.get_id();
}

void Thread::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    loop_->stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      stoppedFromInside_ = true;
      return;
    }
    thread = std::move(thread_);
  }
  // Joined without the lock: the last calls on the thread may still ask isCurrent().
  std::thread::id id = thread.get_id();
  thread.join();
  std::lock_guard lock(mutex_);
  if (id_ == id) id_ = std::thread::id();
}

std::shared_ptr<RunLoop> Thread::loop() const { return loop_; }

bool Thread::isRunning() const { return running_->load(); }

bool Thread::isCurrent() const {
  std::lock_guard lock(mutex_);
  return id_ != std::thread::id() && id_ == std::this_thread::get_id();
}

}  // namespace tw::rt
