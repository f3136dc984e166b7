#include "cloud/thumb/BpThumbManager.h"

namespace tw {

BpThumbManager::BpThumbManager() : BpRunnerManager(kMaxConcurrentThumbs, true, true, true) {}

std::shared_ptr<BpThumbManager> BpThumbManager::defaultManager() {
  static const std::shared_ptr<BpThumbManager> instance = std::make_shared<BpThumbManager>();
  return instance;
}

}  // namespace tw
