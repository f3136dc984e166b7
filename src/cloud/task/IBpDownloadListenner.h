#pragma once

#include <cstdint>

namespace tw {

class IBpDownloadListenner {
 public:
  virtual ~IBpDownloadListenner() = default;
  // Once per download that is not stopped, on the thread that started it.
  virtual void onDownloadCompleted(uint32_t taskId, int32_t errCode) {
    (void)taskId, (void)errCode;
  }
};

}  // namespace tw
