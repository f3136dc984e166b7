// Where the registry's request for one peer's card stands.
#pragma once

#include <cstdint>

namespace tw {

struct TpIconStatus {
  enum Status : int32_t { kRequested = 0, kFailed = 1, kReceived = 2 };
  int32_t mStatus = kRequested;
  int32_t mRetryCount = 0;  // failures counted
};

}  // namespace tw
