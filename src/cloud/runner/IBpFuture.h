#pragma once

namespace tw {

// The cancellable piece of work a runner owns: a loader, an upload step, a download.
class IBpFuture {
 public:
  virtual ~IBpFuture() = default;
  virtual void run() = 0;
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};

}  // namespace tw
