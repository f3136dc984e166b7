#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// The drive session. mSessionID is a secret: never logged or shown.
class HobCart {
 public:
  std::optional<std::string> mVantorID;   // the drive id, sent as the "vantorid" cookie
  std::optional<std::string> mSessionID;  // the drive session id of every Request
  uint64_t mAllSize = 0;                  // bytes
  uint64_t mUsedSize = 0;                 // bytes
};

}  // namespace tw
