#include "cloud/runner/BpRunnerManager.h"

#include <utility>

namespace tw {

BpRunnerManager::BpRunnerManager(int32_t maxConcurrentRunnerCount, bool isSuccessRemoved,
                                 bool isFailedRemoved, bool isCancelRemoved)
    : mMaxConcurrentRunnerCount(maxConcurrentRunnerCount),
      mIsSuccessRemoved(isSuccessRemoved),
      mIsFailedRemoved(isFailedRemoved),
      mIsCancelRemoved(isCancelRemoved) {}

uint32_t BpRunnerManager::createRunnerId() {
  std::lock_guard lock(mLock);
  ++mRunnerId;
  if (mRunnerId == 0) ++mRunnerId;
  return mRunnerId;
}

uint32_t BpRunnerManager::startRunner(std::shared_ptr<IBpRunner> runner) {
  if (!runner) return 0;
  const uint32_t id = createRunnerId();
  runner->setRunnerId(id);
  runner->setRunnerStatusChangedListener(weak_from_this());
  {
    std::lock_guard lock(mLock);
    mRunnerQueue.enQueue(std::move(runner));
  }
  runRunnerIfNeccessary();
  return id;
}

std::shared_ptr<IBpRunner> BpRunnerManager::findRunner(uint32_t id) const {
  for (auto& r : mRunnerQueue.getEnumerator()) {
    if (r->getRunnerId() == id) return r;
  }
  return nullptr;
}

void BpRunnerManager::stopRunner(uint32_t id) {
  {
    std::lock_guard lock(mLock);
    if (auto r = findRunner(id)) r->stop();
  }
  runRunnerIfNeccessary();
}

void BpRunnerManager::pauseRunner(uint32_t id) {
  {
    std::lock_guard lock(mLock);
    if (auto r = findRunner(id)) r->pause();
  }
  runRunnerIfNeccessary();
}

void BpRunnerManager::resumeRunner(uint32_t id) {
  {
    std::lock_guard lock(mLock);
    if (auto r = findRunner(id)) r->resume();
  }
  runRunnerIfNeccessary();
}

void BpRunnerManager::removeRunner(uint32_t id) {
  std::lock_guard lock(mLock);
  if (auto r = findRunner(id)) mRunnerQueue.deQueue(r);
}

void BpRunnerManager::pauseAllRunner() {
  std::lock_guard lock(mLock);
  for (auto& r : mRunnerQueue.getEnumerator()) r->pause();
}

void BpRunnerManager::resumeAllRunner() {
  for (auto& r : mRunnerQueue.getEnumerator()) {
    r->resume();
    runRunnerIfNeccessary();
  }
}

void BpRunnerManager::stopAllRunner() {
  {
    std::lock_guard lock(mLock);
    ++mWalkHeld;
    // A snapshot, and an explicit removal: the loop ends even for a runner whose stop left it
    // queued (a manager that keeps stopped runners, or a subclass stop that changed nothing).
    for (auto& r : mRunnerQueue.getEnumerator()) {
      r->stop();
      mRunnerQueue.deQueue(r);
    }
    --mWalkHeld;
  }
  runRunnerIfNeccessary();
}

std::optional<IBpRunnerManager::InfoList> BpRunnerManager::getRunnerInfoListWithType(
    uint32_t mask) const {
  InfoList list;
  for (auto& r : mRunnerQueue.getEnumerator()) {
    if (r->getRunnerStatus() & mask) list.push_back(r->getRunnerInfo());
  }
  if (list.empty()) return std::nullopt;
  return list;
}

std::shared_ptr<BpRunnerInfo> BpRunnerManager::getRunnerInfo(uint32_t id) const {
  auto r = getRunnerByRunnerId(id);
  return r ? r->getRunnerInfo() : nullptr;
}

std::shared_ptr<IBpRunner> BpRunnerManager::getRunnerByRunnerId(uint32_t id) const {
  return findRunner(id);  // the queue's own lock guards the copy
}

void BpRunnerManager::removeRunnerFromQueue(const std::shared_ptr<IBpRunner>& runner) {
  std::lock_guard lock(mLock);
  mRunnerQueue.deQueue(runner);
}

void BpRunnerManager::runRunnerIfNeccessary() {
  std::lock_guard lock(mLock);
  if (mWalkHeld > 0) return;
  // A start may end its runner at once and change the queue; the snapshot stays valid and the
  // status is looked at again when each runner's turn comes.
  for (auto& r : mRunnerQueue.getEnumerator()) {
    if (r->getRunnerStatus() != BpRunnerStatusWaiting) continue;
    if (mCurrentRunningRunnerCount >= mMaxConcurrentRunnerCount) continue;
    ++mCurrentRunningRunnerCount;
    // A start that refuses would otherwise keep its place for ever.
    if (!r->start()) --mCurrentRunningRunnerCount;
  }
}

void BpRunnerManager::onChanged(uint32_t newStatus, uint32_t originalStatus,
                                const std::shared_ptr<IBpRunner>& runner) {
  {
    std::lock_guard lock(mLock);
    switch (newStatus) {
      case BpRunnerStatusStopped:
      case BpRunnerStatusPaused:
      case BpRunnerStatusSucceeded:
      case BpRunnerStatusFailed:
      case BpRunnerStatusVerifying:
        if (originalStatus == BpRunnerStatusRunning) --mCurrentRunningRunnerCount;
        break;
      case BpRunnerStatusRunning:
        // The walk counts a start from waiting itself; a resume from any other status is
        // counted here, so that its later end does not give back a place it never took.
        if (originalStatus != BpRunnerStatusWaiting) ++mCurrentRunningRunnerCount;
        break;
      default:
        break;
    }
    const bool remove = (newStatus == BpRunnerStatusStopped && mIsCancelRemoved) ||
                        (newStatus == BpRunnerStatusSucceeded && mIsSuccessRemoved) ||
                        (newStatus == BpRunnerStatusFailed && mIsFailedRemoved);
    if (remove && runner) mRunnerQueue.deQueue(runner);
  }
  runRunnerIfNeccessary();
}

}  // namespace tw
