#pragma once

#include <cstdint>
#include <memory>

namespace tw {

class BpToken;

class IBpIconListenner {
 public:
  virtual ~IBpIconListenner() = default;
  // 0 when the picture is at the token's mPath, else the download's error code.
  virtual void onThumbCompleted(const std::shared_ptr<BpToken>& token, int32_t errCode) = 0;
};

}  // namespace tw
