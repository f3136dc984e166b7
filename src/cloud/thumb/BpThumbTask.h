#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/task/BpDownloader.h"

namespace tw {

// The download of one sized thumbnail address into its file; its tokens hear the outcome
// through the thumbnail manager.
class BpThumbTask : public BpDownloader {
 public:
  // A sized thumbnail is a small picture; the service's word on its length is taken up to this.
  static constexpr uint64_t kMaxThumbnailBytes = uint64_t{8} << 20;

  BpThumbTask(std::shared_ptr<BpTaskInfo> info, std::string url, std::string path)
      : BpDownloader(std::move(info), std::move(url), std::move(path)) {
    setMaxSize(kMaxThumbnailBytes);
  }
};

}  // namespace tw
