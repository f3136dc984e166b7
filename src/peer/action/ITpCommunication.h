// One transport that carries commands to a peer: HTTP for Wi-Fi peers (TpHTTPExecutor), the
// Bluetooth session for Bluetooth peers (which plugs in here when it exists).
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>

namespace tw {

class ITpCommunicationListener;
class TpDevice;

class ITpCommunication {
 public:
  virtual ~ITpCommunication() = default;
  // Sends the bytes as one command to the path of the device; events go to the observer, held
  // weakly, on the calling thread. False when nothing was sent: then no event comes.
  virtual bool sendCommitWithData(const std::optional<std::string>& data, const std::string& url,
                                  const std::shared_ptr<TpDevice>& device, const std::any& userData,
                                  std::weak_ptr<ITpCommunicationListener> observer) = 0;
  // Files go through the task's own transport; a command transport may refuse them.
  virtual bool sendFileWithPath(const std::string& /*path*/,
                                const std::shared_ptr<TpDevice>& /*device*/,
                                const std::any& /*userData*/,
                                std::weak_ptr<ITpCommunicationListener> /*observer*/) {
    return false;
  }
  // No event follows once it returns.
  virtual void cancelExecut() {}
};

}  // namespace tw
