// Stops a peer's running upload to this device by answering it with a stop code (the HTTP
// server's listener does this for Wi-Fi peers).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tw {

class TpDevice;

class ITpReceiveCanceller {
 public:
  virtual ~ITpReceiveCanceller() = default;
  // `path` is the upload's URL path ("/" and the file name). Nothing is sent when no upload of
  // that path from that device is open.
  virtual void cancelTransder(const std::string& path, const std::shared_ptr<TpDevice>& device,
                              int32_t code) = 0;
};

}  // namespace tw
