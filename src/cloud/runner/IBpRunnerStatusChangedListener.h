/*
 * Callback contract for a runner's status change; note the argument order, new status before the
 * original one.
 */
#pragma once

#include <cstdint>
#include <memory>

namespace tw {

// Declared only, because IBpRunner.h includes this header.
class IBpRunner;

class IBpRunnerStatusChangedListener {
 public:
  virtual ~IBpRunnerStatusChangedListener() = default;
  virtual void onChanged(uint32_t newStatus, uint32_t originalStatus,
                         const std::shared_ptr<IBpRunner>& runner) = 0;
};

}  // namespace tw
