// The machine's reachability monitor seen as the application delegate's NetworkMonitor: its
// change reports are told again with this monitor as their object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/NetworkMonitor.h"
#include "platform/Reachability.h"
#include "rt/NotificationCenter.h"

namespace tw {

class PlatformNetworkMonitor : public NetworkMonitor,
                               public std::enable_shared_from_this<PlatformNetworkMonitor> {
 public:
  // The factory of the program: a host monitor for a name, else the internet connection's.
  static NetworkMonitorFactory factory();

  explicit PlatformNetworkMonitor(std::shared_ptr<plat::Reachability> reach);
  NetStatus currentStatus() const override;
  bool startNotifier() override;

 private:
  std::shared_ptr<plat::Reachability> reach_;
  rt::NotificationCenter::Subscription changes_;
};

}  // namespace tw
