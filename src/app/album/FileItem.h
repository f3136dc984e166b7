// One photo of the photo library. The same object is shared by the album manager's list, every
// copy of that list handed to a screen, the grid entries, an export in progress and the upload
// queue's records, so a status or an exported path set in one place is seen everywhere.
//
// Main thread only: the exporter works on copies off the main thread and hands each photo's
// result to the main thread, where it is written here; no field is ever written from two
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/drive/UploadProgressDelegate.h"
#include "peer/db/DBDateFormat.h"

namespace tw {

enum PhotoStatus : int32_t {
  PhotoStatusNormal = 0,     // not backed up, not queued
  PhotoStatusFailed = 1,     // its backup upload failed
  PhotoStatusQueued = 2,     // chosen for backup, or waiting in the upload queue
  PhotoStatusUploading = 3,  // its backup upload runs
  PhotoStatusBackedUp = 4,   // the drive's backup folder holds it, or its upload finished
};

class FileItem : public UPloadProgressDelegate {
 public:
  // Posted (object and user info empty) after every upload report of a photo.
  static constexpr const char* kUploadStatusChangedNotification =
      "PHOTO_ITEM_UPLOAD_STATUS_CHANGED";

  FileItem() = default;

  std::string mUrl;       // the asset address: the photo's identity and its backup record's key
  std::string mFileName;  // last component of mLocalPath
  std::string mCID;       // content id of the exported JPEG, 40 upper-case hex digits
  std::string mGCID;
  uint64_t mFileSize = 0;  // bytes of the exported JPEG
  std::string mLocalPath;  // the exported JPEG in the album folder; empty until exported
  std::string mThumbnailPath;
  std::string mGroup;
  int32_t mFiltType = 0;  // file-type code, only ever copied from a backup record
  std::optional<DBDateFormat::Date> mCreateDate;
  int32_t mStatus = PhotoStatusNormal;  // a PhotoStatus
  // The grid tile that shows the photo now. Held weakly, so a report after the tile is gone
  // reaches nobody.
  std::weak_ptr<UPloadProgressDelegate> delegate;

  // The photo status an upload status leads to; nullopt when it leaves the status as it is
  // (paused, preparing, and any unknown value).
  static std::optional<int32_t> photoStatusForUploadStatus(int32_t uploadStatus);

  // From the upload queue: takes the new status, tells the tile, then announces the change.
  void uploadProgressWithProgress(float percent, int32_t status) override;
};

}  // namespace tw
