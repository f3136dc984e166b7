#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/runner/IBpRunner.h"

namespace tw {

// Runners in arrival order. The list's references keep queued runners alive after their
// creators have let them go.
class BpRunnerQueue {
 public:
  BpRunnerQueue();

  void enQueue(std::shared_ptr<IBpRunner> runner);
  void deQueue(const std::shared_ptr<IBpRunner>& runner);
  // A copy taken under the lock: callers may change the queue while they walk it.
  std::vector<std::shared_ptr<IBpRunner>> getEnumerator() const;
  size_t count() const;
  std::shared_ptr<IBpRunner> objectAtIndex(size_t index) const;  // nullptr past the end

 private:
  mutable std::recursive_mutex mLock;
  std::vector<std::shared_ptr<IBpRunner>> mRunners;
};

}  // namespace tw
