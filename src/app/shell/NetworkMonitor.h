// A network reachability monitor as the application delegate uses it: a current status and a
// notifier that posts kNetworkReachabilityChangedNotification with the monitor (as a
// std::shared_ptr<NetworkMonitor>) as object whenever the status changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw {

enum NetStatus : int32_t { NetStatusNone = 0, NetStatusWiFi = 1, NetStatusWWAN = 2 };

class NetworkMonitor {
 public:
  static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";

  virtual ~NetworkMonitor() = default;
  virtual NetStatus currentStatus() const = 0;
  // Starts posting changes on the main loop; false when it cannot.
  virtual bool startNotifier() = 0;
};

// Makes the monitor of a host name (given) or of the internet connection (none); null when
// the platform refuses it.
using NetworkMonitorFactory =
    std::function<std::shared_ptr<NetworkMonitor>(const std::optional<std::string>& host)>;

}  // namespace tw
