#pragma once

#include <memory>

#include "cloud/runner/BpRunner.h"
#include "cloud/task/BpTaskInfo.h"

namespace tw {

// A transfer: a runner whose information is its progress record.
class BpTask : public BpRunner {
 public:
  explicit BpTask(std::shared_ptr<BpTaskInfo> info);  // initWithTaskInfo
  std::shared_ptr<BpTaskInfo> getTaskInfo() const { return mTaskInfo; }

 protected:
  const std::shared_ptr<BpTaskInfo> mTaskInfo;
};

}  // namespace tw
