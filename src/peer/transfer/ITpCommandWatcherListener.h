// Receives the XML commands that reach this device (from the HTTP listener or the Bluetooth
// interface), on the thread that read them.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace tw {

class ITpConnection;

class ITpCommandWatcherListener {
 public:
  virtual ~ITpCommandWatcherListener() = default;
  // The command's bytes, the request's header fields and the channel to answer on.
  virtual void onRequestCommand(const std::string& data,
                                const std::map<std::string, std::string>& header,
                                const std::shared_ptr<ITpConnection>& connection) = 0;
};

}  // namespace tw
