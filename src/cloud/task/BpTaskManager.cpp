#include "cloud/task/BpTaskManager.h"

namespace tw {

BpTaskManager::BpTaskManager(bool successCfg, bool failedCfg, bool cancelCfg,
                             int32_t concurrentCount)
    : BpRunnerManager(concurrentCount, successCfg, failedCfg, cancelCfg) {}

std::shared_ptr<BpTaskManager> BpTaskManager::downloadManager() {
  static const std::shared_ptr<BpTaskManager> instance =
      std::make_shared<BpTaskManager>(true, true, true, kMaxConcurrentTransfers);
  return instance;
}

std::shared_ptr<BpTaskManager> BpTaskManager::uploadManager() {
  static const std::shared_ptr<BpTaskManager> instance =
      std::make_shared<BpTaskManager>(false, false, true, kMaxConcurrentTransfers);
  return instance;
}

}  // namespace tw
