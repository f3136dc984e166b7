/*
 * Contract for controlling runners after they are handed over: startRunner takes the object, while
 * the single stop, pause, resume and info calls address it by id. The list query selects by a mask
 * instead, and its caller must test the optional before walking the result.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/runner/BpRunnerInfo.h"
#include "cloud/runner/IBpRunner.h"

namespace tw {

class IBpRunnerManager {
 public:
  using InfoList = std::vector<std::shared_ptr<BpRunnerInfo>>;

  virtual ~IBpRunnerManager() = default;
  virtual uint32_t startRunner(std::shared_ptr<IBpRunner> runner) = 0;
  virtual void stopRunner(uint32_t id) = 0;
  virtual void pauseRunner(uint32_t id) = 0;
  virtual void resumeRunner(uint32_t id) = 0;
  virtual void pauseAllRunner() = 0;
  virtual void resumeAllRunner() = 0;
  virtual void stopAllRunner() = 0;
  // No list at all (not an empty one) when nothing matches.
  virtual std::optional<InfoList> getRunnerInfoListWithType(uint32_t mask) const = 0;
  virtual std::shared_ptr<BpRunnerInfo> getRunnerInfo(uint32_t id) const = 0;
};

}  // namespace tw
