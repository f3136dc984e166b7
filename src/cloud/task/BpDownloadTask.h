#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "cloud/task/BpDownloader.h"
#include "cloud/task/IBpDownloadListenner.h"

namespace tw {

// A download with a listener, which it holds until it ends or is stopped.
class BpDownloadTask : public BpDownloader {
 public:
  BpDownloadTask(std::shared_ptr<BpTaskInfo> info, std::string url, std::string localPath,
                 std::shared_ptr<IBpDownloadListenner> listener);

  void setListener(std::shared_ptr<IBpDownloadListenner> listener);
  bool stop() override;

 protected:
  void notifyCompleted(int32_t errCode) override;

 private:
  std::mutex mListenerLock;
  std::shared_ptr<IBpDownloadListenner> mDownloaderListenner;
};

}  // namespace tw
