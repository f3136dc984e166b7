/*
 * Keeps a list of shared runners behind one lock, with each method holding it for its whole list
 * access. Because the lock is dropped between calls, an index based on an earlier count() may by
 * then name another runner or none; a walk should use the getEnumerator() copy.
 */
#include "cloud/runner/BpRunnerQueue.h"

#include <algorithm>
#include <utility>

namespace tw {

BpRunnerQueue::BpRunnerQueue() { mRunners.reserve(30); }

void BpRunnerQueue::enQueue(std::shared_ptr<IBpRunner> runner) {
  if (!runner) return;
  std::lock_guard lock(mLock);
  mRunners.push_back(std::move(runner));
}

void BpRunnerQueue::deQueue(const std::shared_ptr<IBpRunner>& runner) {
  std::shared_ptr<IBpRunner> last;  // released after the lock, in case it was the last holder
  {
    std::lock_guard lock(mLock);
    // Matches by pointer identity, and a runner queued twice loses just its earliest entry.
    auto it = std::find(mRunners.begin(), mRunners.end(), runner);
    if (it == mRunners.end()) return;
    last = std::move(*it);
    mRunners.erase(it);
  }
}

std::vector<std::shared_ptr<IBpRunner>> BpRunnerQueue::getEnumerator() const {
  std::lock_guard lock(mLock);
  return mRunners;
}

size_t BpRunnerQueue::count() const {
  std::lock_guard lock(mLock);
  return mRunners.size();
}

std::shared_ptr<IBpRunner> BpRunnerQueue::objectAtIndex(size_t index) const {
  std::lock_guard lock(mLock);
  return index < mRunners.size() ? mRunners[index] : nullptr;
}

}  // namespace tw
