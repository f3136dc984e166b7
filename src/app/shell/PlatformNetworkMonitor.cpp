/*
 * Wraps a platform reachability object as a NetworkMonitor and reposts its change notifications
 * with the wrapper as their object.
 */
#include "app/shell/PlatformNetworkMonitor.h"

namespace tw {

NetworkMonitorFactory PlatformNetworkMonitor::factory() {
  return [](const std::optional<std::string>& host) -> std::shared_ptr<NetworkMonitor> {
    auto reach = host ? plat::Reachability::forHostName(*host)
                      : plat::Reachability::forInternetConnection();
    if (!reach) return nullptr;
    return std::make_shared<PlatformNetworkMonitor>(std::move(reach));
  };
}

PlatformNetworkMonitor::PlatformNetworkMonitor(std::shared_ptr<plat::Reachability> reach)
    : reach_(std::move(reach)) {}

NetStatus PlatformNetworkMonitor::currentStatus() const {
  // The plain cast relies on both status enums using the same numbers.
  return static_cast<NetStatus>(reach_->currentReachabilityStatus());
}

bool PlatformNetworkMonitor::startNotifier() {
  // A second start must not add a second observer, or each change would be reposted twice.
  if (!changes_.active()) {
    std::weak_ptr<PlatformNetworkMonitor> weak = weak_from_this();
    changes_ = rt::NotificationCenter::defaultCenter().addObserver(
        kChangedNotification, [weak](const rt::Notification& n) {
          auto self = weak.lock();
          auto* changed = std::any_cast<plat::Reachability*>(&n.object);
          // Filters out other monitors' reports. The repost carries another object type, so it
          // stops here too instead of looping.
          if (!self || !changed || *changed != self->reach_.get()) return;
          rt::NotificationCenter::defaultCenter().post(
              kChangedNotification, std::shared_ptr<NetworkMonitor>(self));
        });
  }
  return reach_->startNotifier();
}

}  // namespace tw
