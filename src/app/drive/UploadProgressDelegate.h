// The statuses of an upload in the process's upload queue, and the two kinds of observer the
// queue tells about each upload: the library photo it backs up and the list row showing it.
#pragma once

#include <cstdint>

namespace tw {

enum UploadStatus : int32_t {
  UploadStatusPreparing = -1,  // a camera image is being written as a JPEG file
  UploadStatusWaiting = 0,
  UploadStatusUploading = 1,
  UploadStatusPaused = 2,  // never set; a restart treats it as failed
  UploadStatusFailed = 3,
  UploadStatusFinished = 4,
  UploadStatusDeleted = 5,
};

// Told on the main thread; both operations are optional, so both have empty defaults.
class UPloadProgressDelegate {
 public:
  virtual ~UPloadProgressDelegate() = default;
  virtual void uploadProgressWithProgress(float /*percent*/, int32_t /*status*/) {}
  virtual void uploadFileDeleted() {}
};

class UPloadProgressForUploadListDelegate {
 public:
  virtual ~UPloadProgressForUploadListDelegate() = default;
  virtual void uploadProgressWithProgress(float percent, int32_t speed, uint64_t fileSize,
                                          int32_t status) = 0;
};

}  // namespace tw
