// One file of a peer's transfer history, as TaskFileTable stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "peer/db/DBDateFormat.h"

namespace tw {

struct TaskTableFileItem {
  int64_t ID = 0;
  std::optional<std::string> mPeerId;
  std::optional<std::string> mCloudPath;
  std::optional<std::string> mName;
  int64_t mSize = 0;  // whole 64-bit values: the "integer" column holds them as they are
  std::optional<std::string> mFullLocalPath;
  int64_t mProgress = 0;
  int32_t mSpeed = 0;
  int32_t mStatus = 0;
  int32_t mTaskType = 0;
  std::optional<std::string> mGroupID;
  std::optional<DBDateFormat::Date> mDate;
  int32_t mError = 0;

  bool operator==(const TaskTableFileItem&) const = default;
};

}  // namespace tw
