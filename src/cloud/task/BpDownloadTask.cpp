/*
 * Adds a locked listener list to the downloader, which calls notifyCompleted() when a download
 * ends in success or failure. The list is emptied by the first outcome or by a stop, which also
 * releases the task's references to the listeners.
 */
#include "cloud/task/BpDownloadTask.h"

namespace tw {

BpDownloadTask::BpDownloadTask(std::shared_ptr<BpTaskInfo> info, std::string url,
                               std::string localPath,
                               std::shared_ptr<IBpDownloadListenner> listener)
    : BpDownloader(std::move(info), std::move(url), std::move(localPath)) {
  // Goes through addListener so that a null listener is dropped.
  addListener(std::move(listener));
}

void BpDownloadTask::setListener(std::shared_ptr<IBpDownloadListenner> listener) {
  std::lock_guard lock(mListenerLock);
  mDownloaderListenners.clear();
  if (listener) mDownloaderListenners.push_back(std::move(listener));
}

void BpDownloadTask::addListener(std::shared_ptr<IBpDownloadListenner> listener) {
  if (!listener) return;
  std::lock_guard lock(mListenerLock);
  mDownloaderListenners.push_back(std::move(listener));
}

bool BpDownloadTask::stop() {
  // Cleared before the base class stops, so the listeners are gone before any further stop work.
  setListener(nullptr);
  return BpDownloader::stop();
}

void BpDownloadTask::notifyCompleted(int32_t errCode) {
  std::vector<std::shared_ptr<IBpDownloadListenner>> listeners;
  {
    std::lock_guard lock(mListenerLock);
    listeners = std::exchange(mDownloaderListenners, {});  // once per download
  }
  // Called without the lock, which is not recursive: a listener may call back into addListener()
  // or stop() without deadlocking.
  for (auto& l : listeners) l->onDownloadCompleted(getRunnerId(), errCode);
}

}  // namespace tw
