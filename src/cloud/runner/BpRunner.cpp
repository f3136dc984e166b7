/*
 * Drives a future through its runner's status changes. Start, stop, pause and resume hold the
 * record's lock throughout, and setRunnerStatus calls the listener synchronously, so the manager's
 * onChanged runs inside that lock. The lock is recursive, which lets a future that ends within run
 * report its status on the same thread.
 */
#include "cloud/runner/BpRunner.h"

#include <utility>

namespace tw {

BpRunner::BpRunner() : BpRunner(std::make_shared<BpRunnerInfo>()) {}

BpRunner::BpRunner(std::shared_ptr<BpRunnerInfo> info) : mRunnerInfo(std::move(info)) {
  if (!mRunnerInfo) mRunnerInfo = std::make_shared<BpRunnerInfo>();
  // Stored directly, so a supplied record loses its earlier status without a callback.
  mRunnerInfo->mStatus = BpRunnerStatusWaiting;
}

bool BpRunner::start() {
  std::lock_guard lock(mRunnerInfo->lock());
  if (getRunnerStatus() != BpRunnerStatusWaiting) return false;
  setRunnerStatus(BpRunnerStatusRunning);
  // The local copy keeps the future alive if setFuture replaces it during run.
  if (auto f = mFuture) f->run();
  return true;
}

bool BpRunner::stop() {
  std::lock_guard lock(mRunnerInfo->lock());
  if (auto f = mFuture) f->cancel();
  setRunnerStatus(BpRunnerStatusStopped);
  return true;
}

bool BpRunner::pause() {
  std::lock_guard lock(mRunnerInfo->lock());
  if (auto f = mFuture) f->cancel();
  setRunnerStatus(BpRunnerStatusPaused);
  return true;
}

bool BpRunner::resume() {
  std::lock_guard lock(mRunnerInfo->lock());
  // Anything else would run a waiting runner past its manager's limit, or run a finished or
  // stopped one a second time.
  if (getRunnerStatus() != BpRunnerStatusPaused) return false;
  setRunnerStatus(BpRunnerStatusRunning);
  if (auto f = mFuture) f->run();
  return true;
}

void BpRunner::setRunnerStatus(uint32_t status) {
  // The exchange yields the old status atomically: stopping a running runner reports (1, 4), and a
  // second stop finds 1 and reports nothing.
  const uint32_t old = mRunnerInfo->mStatus.exchange(status);
  if (old == status) return;
  auto l = listener().lock();
  if (!l) return;
  // The queue may drop its reference inside the callback; keep this runner alive through it.
  auto self = weak_from_this().lock();
  if (!self) return;
  l->onChanged(status, old, self);
}

void BpRunner::setRunnerStatusChangedListener(
    std::weak_ptr<IBpRunnerStatusChangedListener> listener) {
  std::lock_guard lock(mListenerLock);
  mRunnerStatusChangedListener = std::move(listener);
}

std::weak_ptr<IBpRunnerStatusChangedListener> BpRunner::listener() const {
  std::lock_guard lock(mListenerLock);
  // Returning a copy lets the callback run without this non-recursive lock.
  return mRunnerStatusChangedListener;
}

std::shared_ptr<IBpFuture> BpRunner::future() const {
  std::lock_guard lock(mRunnerInfo->lock());
  return mFuture;
}

void BpRunner::setFuture(std::shared_ptr<IBpFuture> future) {
  std::lock_guard lock(mRunnerInfo->lock());
  mFuture = std::move(future);
}

}  // namespace tw
