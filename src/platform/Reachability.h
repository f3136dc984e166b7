// Whether the network can be reached, and over what: read from the machine's interfaces, and
// told again, as a notification on the main loop, whenever a link or an address changes. It
// sends nothing and resolves no name, also when it watches a host.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rt/NetInterfaces.h"
#include "rt/NetWatcher.h"

namespace tw::rt {
class RunLoop;
}

namespace tw::plat {

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  // Posted on the default centre on the main loop; object: the Reachability* that changed.
  static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";

  enum Status : int { kNotReachable = 0, kReachableViaWiFi = 1, kReachableViaWWAN = 2 };

  // The interfaces as they are now; called on the watcher's thread and on the caller's.
  using Feed = std::function<std::vector<rt::NetInterfaceAddress>()>;

  struct Options {
    Feed feed = [] { return rt::NetInterfaces::systemAddresses(); };
    rt::NetWatcher::Options watch;  // what tells of changes: route netlink unless replaced
  };

  // A monitor of a host. The host is only a label: what decides is whether the machine has a
  // network at all, as a name lookup or a packet is not allowed here.
  static std::shared_ptr<Reachability> forHostName(std::string host);
  static std::shared_ptr<Reachability> forHostName(std::string host, Options options);
  static std::shared_ptr<Reachability> forInternetConnection();
  static std::shared_ptr<Reachability> forInternetConnection(Options options);

  Reachability(std::string host, Options options);
  ~Reachability();  // stops the notifier
  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;

  // Starts watching; changes are posted on the loop current on the calling thread (the main
  // loop). True when started (also when already running).
  bool startNotifier();
  void stopNotifier();

  // Reads the interfaces now.
  Status currentReachabilityStatus() const;
  const std::string& hostName() const { return host_; }

  // 1 for an up interface with a carrier and an address that is not loopback and not a
  // mobile-data link; else 2 for such a mobile-data link (ppp, wwan, rmnet); else 0.
  static Status statusOf(const std::vector<rt::NetInterfaceAddress>& interfaces);
  static bool isMobileDataLink(const std::string& name);

 private:
  void interfacesChanged();  // on the watcher's thread

  const std::string host_;
  const Feed feed_;
  const rt::NetWatcher::Options watchOptions_;
  std::mutex mutex_;
  std::unique_ptr<rt::NetWatcher> watcher_;
  std::shared_ptr<rt::RunLoop> loop_;
  std::atomic<int> lastStatus_{kNotReachable};
};

}  // namespace tw::plat
