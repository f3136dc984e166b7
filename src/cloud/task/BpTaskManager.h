#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "cloud/runner/BpRunnerManager.h"

namespace tw {

// The transfer managers: downloads drop every ended transfer, uploads keep their finished and
// failed records for the upload screens and drop only stopped ones.
class BpTaskManager : public BpRunnerManager {
 public:
  static constexpr int32_t kMaxConcurrentTransfers = 3;

  BpTaskManager(bool successCfg, bool failedCfg, bool cancelCfg, int32_t concurrentCount);

  static std::shared_ptr<BpTaskManager> downloadManager();
  static std::shared_ptr<BpTaskManager> uploadManager();

  uint32_t startTask(std::shared_ptr<IBpRunner> task) { return startRunner(std::move(task)); }
  void stopTask(uint32_t id) { stopRunner(id); }
  void pauseTask(uint32_t id) { pauseRunner(id); }
  void resumeTask(uint32_t id) { resumeRunner(id); }
  void removeTask(uint32_t id) { removeRunner(id); }
  void stopAllTask() { stopAllRunner(); }
  std::shared_ptr<IBpRunner> getTaskByTaskId(uint32_t id) const { return getRunnerByRunnerId(id); }
  std::optional<InfoList> getTaskInfoListWithType(uint32_t mask) const {
    return getRunnerInfoListWithType(mask);
  }
};

}  // namespace tw
