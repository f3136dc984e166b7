#pragma once

#include <cstdint>

namespace tw {

class IBpUploadListenner {
 public:
  virtual ~IBpUploadListenner() = default;
  // At most once per upload, on the thread that started it; 0 only for a confirmed file.
  virtual void onUploadCompleted(uint32_t taskId, int32_t errCode) { (void)taskId, (void)errCode; }
};

}  // namespace tw
