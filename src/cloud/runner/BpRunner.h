#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "cloud/runner/BpRunnerInfo.h"
#include "cloud/runner/IBpFuture.h"
#include "cloud/runner/IBpRunner.h"

namespace tw {

// One queued piece of cloud work: a request box or a transfer. It owns the future that does the
// input and output and reports every status change to the manager that queued it.
class BpRunner : public IBpRunner {
 public:
  BpRunner();
  // Transfers bring their own progress record in place of the plain one.
  explicit BpRunner(std::shared_ptr<BpRunnerInfo> info);

  // Only a waiting runner starts; the status is 4 before the future runs, so that a future that
  // ends at once (16 or 32 from inside run) is not overwritten back to running.
  bool start() override;
  bool stop() override;    // cancels the future, status 1
  bool pause() override;   // cancels the future, status 8
  bool resume() override;  // only a paused runner: status 4, then the future runs again

  std::shared_ptr<BpRunnerInfo> getRunnerInfo() const override { return mRunnerInfo; }
  uint32_t getRunnerId() const override { return mRunnerInfo->mId; }
  void setRunnerId(uint32_t id) override { mRunnerInfo->mId = id; }
  uint32_t getRunnerStatus() const override { return mRunnerInfo->mStatus; }
  // A change to the status it already has is no change: no callback.
  void setRunnerStatus(uint32_t status) override;
  void setRunnerStatusChangedListener(
      std::weak_ptr<IBpRunnerStatusChangedListener> listener) override;

 protected:
  // Read and replaced under the info lock: a transfer swaps its future on the worker thread
  // while stop may come from the main thread.
  std::shared_ptr<IBpFuture> future() const;
  void setFuture(std::shared_ptr<IBpFuture> future);

  std::shared_ptr<BpRunnerInfo> mRunnerInfo;

 private:
  std::weak_ptr<IBpRunnerStatusChangedListener> listener() const;

  mutable std::mutex mListenerLock;
  std::weak_ptr<IBpRunnerStatusChangedListener> mRunnerStatusChangedListener;
  std::shared_ptr<IBpFuture> mFuture;
};

}  // namespace tw
