#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "cloud/runner/BpRunnerQueue.h"
#include "cloud/runner/IBpRunner.h"
#include "cloud/runner/IBpRunnerManager.h"
#include "cloud/runner/IBpRunnerStatusChangedListener.h"

namespace tw {

// Queues runners in arrival order, hands out their ids, starts waiting runners while fewer
// than the limit run and drops ended runners by its removal flags. Runners reach it through a
// weak reference, so a manager must be owned by a shared_ptr (make_shared).
class BpRunnerManager : public IBpRunnerManager,
                        public IBpRunnerStatusChangedListener,
                        public std::enable_shared_from_this<BpRunnerManager> {
 public:
  explicit BpRunnerManager(int32_t maxConcurrentRunnerCount = 3, bool isSuccessRemoved = true,
                           bool isFailedRemoved = true, bool isCancelRemoved = true);

  // Queues the runner with a new id and returns that id; the runner keeps its status.
  uint32_t startRunner(std::shared_ptr<IBpRunner> runner) override;
  void stopRunner(uint32_t id) override;
  void pauseRunner(uint32_t id) override;
  void resumeRunner(uint32_t id) override;
  void pauseAllRunner() override;
  void resumeAllRunner() override;
  // Stops every queued runner and empties the queue. Waiting runners go straight to stopped:
  // the walk is held back meanwhile, so none is started only to be stopped.
  void stopAllRunner() override;
  std::optional<InfoList> getRunnerInfoListWithType(uint32_t mask) const override;
  std::shared_ptr<BpRunnerInfo> getRunnerInfo(uint32_t id) const override;

  // Leaves the queue without a status change, a stop, a count change or a walk.
  void removeRunner(uint32_t id);
  std::shared_ptr<IBpRunner> getRunnerByRunnerId(uint32_t id) const;
  void removeRunnerFromQueue(const std::shared_ptr<IBpRunner>& runner);
  uint32_t createRunnerId();  // 1, 2, ... 4294967295, 1: never 0

  // The queue walk: starts every waiting runner, head to tail, while a place is free.
  void runRunnerIfNeccessary();
  void onChanged(uint32_t newStatus, uint32_t originalStatus,
                 const std::shared_ptr<IBpRunner>& runner) override;

  int32_t maxConcurrentRunnerCount() const { return mMaxConcurrentRunnerCount; }
  int32_t currentRunningRunnerCount() const { return mCurrentRunningRunnerCount; }
  size_t queuedRunnerCount() const { return mRunnerQueue.count(); }
  bool isSuccessRemoved() const { return mIsSuccessRemoved; }
  bool isFailedRemoved() const { return mIsFailedRemoved; }
  bool isCancelRemoved() const { return mIsCancelRemoved; }

 protected:
  std::shared_ptr<IBpRunner> findRunner(uint32_t id) const;

  mutable std::recursive_mutex mLock;
  BpRunnerQueue mRunnerQueue;
  const int32_t mMaxConcurrentRunnerCount;
  std::atomic<int32_t> mCurrentRunningRunnerCount{0};
  uint32_t mRunnerId = 0;  // the last id given
  const bool mIsSuccessRemoved;
  const bool mIsFailedRemoved;
  const bool mIsCancelRemoved;

 private:
  int mWalkHeld = 0;  // > 0 while stopAllRunner runs; under mLock
};

}  // namespace tw
