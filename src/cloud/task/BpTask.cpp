/*
 * Gives a transfer its progress record, creating one when none is passed, and marks it waiting.
 */
#include "cloud/task/BpTask.h"

namespace tw {

BpTask::BpTask(std::shared_ptr<BpTaskInfo> info)
    : BpRunner(info ? info : std::make_shared<BpTaskInfo>()),
      mTaskInfo(std::static_pointer_cast<BpTaskInfo>(mRunnerInfo)) {
  mTaskInfo->mStatus = BpRunnerStatusWaiting;
}

}  // namespace tw
