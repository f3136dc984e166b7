#pragma once

#include <memory>
#include <string>

#include "cloud/task/BpDownloader.h"

namespace tw {

// The download of one sized thumbnail address into its file; its tokens hear the outcome
// through the thumbnail manager.
class BpThumbTask : public BpDownloader {
 public:
  BpThumbTask(std::shared_ptr<BpTaskInfo> info, std::string url, std::string path)
      : BpDownloader(std::move(info), std::move(url), std::move(path)) {}
};

}  // namespace tw
