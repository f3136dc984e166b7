#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tw {

// Runner status values; each is one bit so that OR-ed values serve as query masks.
enum BpRunnerStatus : uint32_t {
  BpRunnerStatusStopped = 1,
  BpRunnerStatusWaiting = 2,
  BpRunnerStatusRunning = 4,
  BpRunnerStatusPaused = 8,
  BpRunnerStatusSucceeded = 16,
  BpRunnerStatusFailed = 32,
  BpRunnerStatusVerifying = 64,
};

// Status and id of one runner. Transfer progress records derive from it. The fields are atomics
// because screens poll them from the main thread while transfers update them elsewhere.
class BpRunnerInfo {
 public:
  virtual ~BpRunnerInfo() = default;

  std::atomic<uint32_t> mStatus{BpRunnerStatusWaiting};
  std::atomic<uint32_t> mId{0};

  // Held by start, stop, pause and resume of the runner that owns this record.
  std::recursive_mutex& lock() const { return mLock; }

 private:
  mutable std::recursive_mutex mLock;
};

}  // namespace tw
