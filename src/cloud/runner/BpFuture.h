#pragma once

#include <atomic>

#include "cloud/runner/IBpFuture.h"

namespace tw {

// A future that does nothing by itself; loaders and transfers build on it. The flag is atomic
// because a transfer may be cancelled from the main thread while its worker reads it.
class BpFuture : public IBpFuture {
 public:
  void run() override {}
  void cancel() override { mIsCancelled = true; }
  bool isCancelled() const override { return mIsCancelled; }

 protected:
  std::atomic<bool> mIsCancelled{false};
};

}  // namespace tw
