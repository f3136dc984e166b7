// Starts outgoing files over one transport (the HTTP uploader for Wi-Fi peers, the Bluetooth
// interface for Bluetooth peers). A task asks it for one file at a time.
#pragma once

#include <functional>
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
  // The same, but the file goes out the moment `previous` (a transfer of this sender's that
  // runs) has been stored by the peer, on the transport's own thread, with no hop through the
  // caller's loop, if `take` (called there and then) says so; otherwise no event comes.
  // nullptr when the transport cannot wait so: then nothing has started.
  virtual std::shared_ptr<ITpFileTransfer> sendFileAfter(
      const std::shared_ptr<ITpFileTransfer>& /*previous*/, const std::shared_ptr<TpFile>& /*file*/,
      const std::shared_ptr<TpDevice>& /*device*/,
      const std::weak_ptr<ITpCommunicationListener>& /*listener*/, std::function<bool()> /*take*/) {
    return nullptr;
  }
};

}  // namespace tw
