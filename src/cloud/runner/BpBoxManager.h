#pragma once

#include <memory>

#include "cloud/runner/BpRunnerManager.h"

namespace tw {

// The request manager: every protocol request box runs here, at most five at once. Requests
// are neither paused nor resumed, nor stopped all together, and expose no progress records.
class BpBoxManager : public BpRunnerManager {
 public:
  static constexpr int32_t kMaxConcurrentRequests = 5;

  BpBoxManager();
  static std::shared_ptr<BpBoxManager> defaultManager();

  void pauseRunner(uint32_t) override {}
  void resumeRunner(uint32_t) override {}
  void pauseAllRunner() override {}
  void resumeAllRunner() override {}
  void stopAllRunner() override {}
  std::optional<InfoList> getRunnerInfoListWithType(uint32_t) const override {
    return std::nullopt;
  }
  std::shared_ptr<BpRunnerInfo> getRunnerInfo(uint32_t) const override { return nullptr; }
};

}  // namespace tw
