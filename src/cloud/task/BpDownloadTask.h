#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/task/BpDownloader.h"
#include "cloud/task/IBpDownloadListenner.h"

namespace tw {

// A download with its listeners, held until it ends or is stopped. A second request for a path
// already downloading joins the running download as one more listener.
class BpDownloadTask : public BpDownloader {
 public:
  BpDownloadTask(std::shared_ptr<BpTaskInfo> info, std::string url, std::string localPath,
                 std::shared_ptr<IBpDownloadListenner> listener);

  // Replaces every listener by this one (none: nobody hears the outcome).
  void setListener(std::shared_ptr<IBpDownloadListenner> listener);
  void addListener(std::shared_ptr<IBpDownloadListenner> listener);
  bool stop() override;

 protected:
  void notifyCompleted(int32_t errCode) override;

 private:
  std::mutex mListenerLock;
  std::vector<std::shared_ptr<IBpDownloadListenner>> mDownloaderListenners;
};

}  // namespace tw
