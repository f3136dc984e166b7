// The Wi-Fi transport of outgoing files: one TpHTTPFileUploader per file, with the own card
// as cookie. Registered with a task's transports for Wi-Fi devices.
#pragma once

#include <functional>
#include <memory>

#include "peer/task/ITpFileSender.h"

namespace tw {

class TpDevice;

class TpHTTPFileSender : public ITpFileSender {
 public:
  using OwnDeviceSource = std::function<std::shared_ptr<TpDevice>()>;
  explicit TpHTTPFileSender(OwnDeviceSource ownDevice);

  std::shared_ptr<ITpFileTransfer> sendFile(
      const std::shared_ptr<TpFile>& file, const std::shared_ptr<TpDevice>& device,
      const std::weak_ptr<ITpCommunicationListener>& listener) override;
  std::shared_ptr<ITpFileTransfer> sendFileAfter(
      const std::shared_ptr<ITpFileTransfer>& previous, const std::shared_ptr<TpFile>& file,
      const std::shared_ptr<TpDevice>& device,
      const std::weak_ptr<ITpCommunicationListener>& listener, std::function<bool()> take) override;

 private:
  const OwnDeviceSource mOwnDevice;
};

}  // namespace tw
