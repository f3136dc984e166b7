// Starts outgoing files over one transport (the HTTP uploader for Wi-Fi peers, the Bluetooth
// interface for Bluetooth peers). A task asks it for one file at a time.
#pragma once

#include <memory>

#include "peer/task/ITpCommunicationListener.h"
#include "peer/task/ITpFileTransfer.h"

namespace tw {

class TpDevice;
class TpFile;

class ITpFileSender {
 public:
  virtual ~ITpFileSender() = default;
  // Sends the file's local path to the peer under its remote name, declaring its size. Events
  // go to the listener, held weakly, on the calling thread's run loop; they may come before
  // this returns. nullptr when the transfer could not start: then no event comes at all.
  virtual std::shared_ptr<ITpFileTransfer> sendFile(
      const std::shared_ptr<TpFile>& file, const std::shared_ptr<TpDevice>& device,
      const std::weak_ptr<ITpCommunicationListener>& listener) = 0;
};

}  // namespace tw
