// A peer's transfer history head, as TaskTable stores it, with the peer's file rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peer/db/DBDateFormat.h"
#include "peer/db/TaskTableFileItem.h"

namespace tw {

struct TaskTableItem {
  int64_t ID = 0;
  std::optional<std::string> mPeerId;  // the key
  std::optional<std::string> mDeviceName;
  int32_t mType = 0;
  int32_t mStatus = 0;
  int32_t mDeviceType = 0;  // 1 Wi-Fi, 2 Bluetooth
  std::optional<DBDateFormat::Date> mModifyIcon;
  std::vector<TaskTableFileItem> mFileList;  // not a column

  bool operator==(const TaskTableItem&) const = default;
};

}  // namespace tw
