// One row of the transfer history: one run of files of the same batch to or from one peer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {

struct HistoryRecordItem {
  std::string mDeviceName;
  int32_t mTaskType = 0;  // of the batch's first file
  std::string mGroupID;
  std::optional<std::chrono::system_clock::time_point> mDate;  // of the batch's first file
  int32_t mGroupNum = 0;
  std::string peerid;
  // The local paths of the row's files: rows without a batch id are deleted by them.
  std::vector<std::string> mLocalPaths;

  bool operator==(const HistoryRecordItem&) const = default;
};

}  // namespace tw
