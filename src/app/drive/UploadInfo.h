// One file on its way to the drive: what the upload queue knows of it and whom it tells.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/drive/UploadProgressDelegate.h"

namespace tw {

class UploadInfo {
 public:
  std::string mLocalPath;
  std::string mCloudPath;  // folder and name
  std::string mUserID;
  uint64_t mFileSize = 0;  // 0 while not yet known
  float mProgress = 0;     // percent
  // The body is sent and the drive checks it; the item's running slot serves the next one.
  bool mISCHECKING = false;
  std::string mCid;
  int32_t mUploadStatus = UploadStatusWaiting;
  int32_t mfailedReason = 0;
  // The cloud task: 0 before the first start, -1 once stopped or ended.
  int64_t mTaskID = 0;
  // Neither is owned: the library photo of a backup (none for camera shots) and the list row
  // showing the item.
  std::weak_ptr<UPloadProgressDelegate> observer;
  std::weak_ptr<UPloadProgressForUploadListDelegate> uploadListObserver;
};

}  // namespace tw
