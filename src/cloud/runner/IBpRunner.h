/*
 * Contract for a runner: control calls that answer with a bool, plus access to its id, status and
 * information record.
 */
#pragma once

#include <cstdint>
#include <memory>

#include "cloud/runner/BpRunnerInfo.h"
#include "cloud/runner/IBpRunnerStatusChangedListener.h"

namespace tw {

// shared_from_this() needs an existing shared_ptr owner, so a runner that uses it, as
// BpDownloader::start() does, cannot live on the stack.
class IBpRunner : public std::enable_shared_from_this<IBpRunner> {
 public:
  virtual ~IBpRunner() = default;
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual bool pause() = 0;
  virtual bool resume() = 0;
  virtual std::shared_ptr<BpRunnerInfo> getRunnerInfo() const = 0;
  virtual uint32_t getRunnerId() const = 0;
  virtual void setRunnerId(uint32_t id) = 0;
  virtual uint32_t getRunnerStatus() const = 0;
  virtual void setRunnerStatus(uint32_t status) = 0;
  // Taken as a weak_ptr, so the argument itself gives the runner no ownership of its listener.
  virtual void setRunnerStatusChangedListener(
      std::weak_ptr<IBpRunnerStatusChangedListener> listener) = 0;
};

}  // namespace tw
