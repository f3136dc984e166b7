#include "cloud/task/BpDownloadTask.h"

namespace tw {

BpDownloadTask::BpDownloadTask(std::shared_ptr<BpTaskInfo> info, std::string url,
                               std::string localPath,
                               std::shared_ptr<IBpDownloadListenner> listener)
    : BpDownloader(std::move(info), std::move(url), std::move(localPath)),
      mDownloaderListenner(std::move(listener)) {}

void BpDownloadTask::setListener(std::shared_ptr<IBpDownloadListenner> listener) {
  std::lock_guard lock(mListenerLock);
  mDownloaderListenner = std::move(listener);
}

bool BpDownloadTask::stop() {
  setListener(nullptr);
  return BpDownloader::stop();
}

void BpDownloadTask::notifyCompleted(int32_t errCode) {
  std::shared_ptr<IBpDownloadListenner> l;
  {
    std::lock_guard lock(mListenerLock);
    l = std::exchange(mDownloaderListenner, nullptr);  // once per download
  }
  if (l) l->onDownloadCompleted(getRunnerId(), errCode);
}

}  // namespace tw
