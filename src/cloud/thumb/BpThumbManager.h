#pragma once

#include <memory>

#include "cloud/runner/BpRunnerManager.h"

namespace tw {

// Fetches drive thumbnails, at most eight at once; every ended fetch leaves the queue.
class BpThumbManager : public BpRunnerManager {
 public:
  static constexpr int32_t kMaxConcurrentThumbs = 8;

  BpThumbManager();
  static std::shared_ptr<BpThumbManager> defaultManager();
};

}  // namespace tw
