#include "cloud/runner/BpBoxManager.h"

namespace tw {

BpBoxManager::BpBoxManager() : BpRunnerManager(kMaxConcurrentRequests, true, true, true) {}

std::shared_ptr<BpBoxManager> BpBoxManager::defaultManager() {
  // A function-local static: concurrent first calls make one instance.
  static const std::shared_ptr<BpBoxManager> instance = std::make_shared<BpBoxManager>();
  return instance;
}

}  // namespace tw
