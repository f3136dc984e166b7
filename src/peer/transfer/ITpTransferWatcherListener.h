// Receives the files peers upload to this device. `path` is the upload's URL path ("/" and the
// name) or a Bluetooth name; `opener` names the one request carrying the file, so that only
// the request that opened a file writes into it or ends it; `from` is the address the request
// came from (empty over a transport without addresses). Each call answers 0 to go on, or the
// stop code to answer that request with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TpDevice;

class ITpTransferWatcherListener {
 public:
  virtual ~ITpTransferWatcherListener() = default;
  virtual int32_t onFileRequest(const std::string& path, const std::shared_ptr<TpDevice>& device,
                                const std::string& opener, const std::string& from) = 0;
  virtual int32_t onFileData(std::string_view data, const std::string& path,
                             const std::shared_ptr<TpDevice>& device,
                             const std::string& opener) = 0;
  virtual int32_t onFileComplete(const std::string& path, const std::shared_ptr<TpDevice>& device,
                                 const std::string& opener) = 0;
  // The request ended without completing (stopped, answered early, connection gone): its
  // open file, if any, is dropped.
  virtual void onFileAborted(const std::string& /*opener*/) {}
  // The upload path of the device's file received under that local name ("/" and the last
  // component of its local path), when it differs from the announced name.
  virtual std::optional<std::string> uploadPathOfLocalName(
      const std::string& /*path*/, const std::shared_ptr<TpDevice>& /*device*/) {
    return std::nullopt;
  }
};

}  // namespace tw
