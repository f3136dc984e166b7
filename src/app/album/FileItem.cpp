/*
 * Turns upload queue reports into photo states and passes them on to the tile and the notification
 * center.
 */
#include "app/album/FileItem.h"

#include "rt/NotificationCenter.h"

namespace tw {

std::optional<int32_t> FileItem::photoStatusForUploadStatus(int32_t uploadStatus) {
  switch (uploadStatus) {
    case UploadStatusWaiting:
      return PhotoStatusQueued;
    case UploadStatusUploading:
      return PhotoStatusUploading;
    case UploadStatusFailed:
      return PhotoStatusFailed;
    case UploadStatusFinished:
      return PhotoStatusBackedUp;
    case UploadStatusDeleted:
      return PhotoStatusNormal;
    default:
      return std::nullopt;
  }
}

void FileItem::uploadProgressWithProgress(float percent, int32_t status) {
  // Written before the tile and observers are called, so they read the new state. A status without
  // a counterpart leaves mStatus alone but is still passed on.
  if (auto next = photoStatusForUploadStatus(status)) mStatus = *next;
  if (auto tile = delegate.lock()) tile->uploadProgressWithProgress(percent, status);
  rt::NotificationCenter::defaultCenter().post(kUploadStatusChangedNotification);
}

}  // namespace tw
