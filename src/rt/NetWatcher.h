// Watches the machine's network interfaces on a thread of its own: a link that comes or goes
// and an IPv4 address that is added or removed lead, once they have settled, to one call of
// onChange. The same thread also calls onTick about once a tick, for periodic upkeep.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tw::rt {

class NetWatcher {
 public:
  // A non-blocking descriptor that turns readable when the interfaces change, or -1 (and the
  // reason).
  using Opener = std::function<int(std::string* error)>;

  struct Options {
    Opener open = openNetlink;
    double settleSeconds = 0.3;  // a burst of changes (address, then route) gives one call
    double tickSeconds = 1.0;
    // Without a descriptor (no netlink here) onChange is called this often instead, and the
    // callee tells for itself whether anything changed.
    double fallbackSeconds = 5.0;
  };

  NetWatcher(Options options, std::function<void()> onChange, std::function<void()> onTick);
  ~NetWatcher();  // stops and joins
  NetWatcher(const NetWatcher&) = delete;
  NetWatcher& operator=(const NetWatcher&) = delete;

  void start();  // once
  void stop();

  // A route netlink socket that hears link and IPv4 address changes.
  static int openNetlink(std::string* error);

 private:
  void loop();
  void wake();

  const Options options_;
  const std::function<void()> onChange_;
  const std::function<void()> onTick_;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace tw::rt
