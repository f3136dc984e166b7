#pragma once

#include <cstdint>
#include <string>

namespace tw {

// One node of a query answer. The upload reads its verdicts straight from the answer; this
// record is kept for screens that may want the whole node.
class BpFileQuery {
 public:
  std::string mPath;
  int32_t mStatus = 0;
  int32_t mProgress = 0;
  int32_t mSpeed = 0;
  std::string mGcid;
  std::string mCid;
  std::string mSection;
  int32_t mRevision = 0;
  std::string mUrl;
};

}  // namespace tw
