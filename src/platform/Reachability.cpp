/*
 * Reduces the machine's interface list to one of three states and, between startNotifier() and
 * stopNotifier(), tells when that state changes. The watcher calls interfacesChanged() on its own
 * thread; a state that differs from lastStatus_ is handed to the run loop remembered at start, and
 * a task there posts the notification. mutex_ guards watcher_ and loop_, while lastStatus_ is
 * atomic because the watcher's thread swaps it without the lock.
 */
#include "platform/Reachability.h"

#include <array>
#include <string_view>

#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace tw::plat {

namespace {

constexpr std::array<std::string_view, 4> kMobileDataPrefixes = {"ppp", "wwan", "wwp", "rmnet"};

}  // namespace

std::shared_ptr<Reachability> Reachability::forHostName(std::string host) {
  return forHostName(std::move(host), Options());
}

std::shared_ptr<Reachability> Reachability::forInternetConnection() {
  return forInternetConnection(Options());
}

std::shared_ptr<Reachability> Reachability::forHostName(std::string host, Options options) {
  return std::make_shared<Reachability>(std::move(host), std::move(options));
}

std::shared_ptr<Reachability> Reachability::forInternetConnection(Options options) {
  return std::make_shared<Reachability>(std::string(), std::move(options));
}

Reachability::Reachability(std::string host, Options options)
    : host_(std::move(host)),
      feed_(std::move(options.feed)),
      watchOptions_(std::move(options.watch)) {}

Reachability::~Reachability() { stopNotifier(); }

bool Reachability::isMobileDataLink(const std::string& name) {
  for (std::string_view prefix : kMobileDataPrefixes) {
    if (std::string_view(name).substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

Reachability::Status Reachability::statusOf(
    const std::vector<rt::NetInterfaceAddress>& interfaces) {
  bool mobile = false;
  for (const rt::NetInterfaceAddress& i : interfaces) {
    // A link with only an IPv6 address is passed over, as ipv4 is then empty.
    if (!i.up || !i.running || i.loopback || i.ipv4.empty()) continue;
    // An alias such as ppp0:1 is tested as ppp0; without a colon find() gives npos and the whole
    // name stays. The first other link settles the answer, whereas a mobile one is just noted,
    // since a later entry may still outrank it.
    if (!isMobileDataLink(i.name.substr(0, i.name.find(':')))) return kReachableViaWiFi;
    mobile = true;
  }
  return mobile ? kReachableViaWWAN : kNotReachable;
}

Reachability::Status Reachability::currentReachabilityStatus() const {
  return feed_ ? statusOf(feed_()) : kNotReachable;
}

bool Reachability::startNotifier() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (watcher_) return true;
  loop_ = rt::RunLoop::currentShared();
  if (!loop_) loop_ = rt::RunLoop::main();
  // Set before the watcher starts, so its first call is compared with the state at start and not
  // with an older one.
  lastStatus_ = currentReachabilityStatus();
  // The destructor joins the watcher's thread before anything it reads goes away.
  watcher_ = std::make_unique<rt::NetWatcher>(
      watchOptions_, [this] { interfacesChanged(); }, nullptr);
  watcher_->start();
  return true;
}

void Reachability::stopNotifier() {
  std::unique_ptr<rt::NetWatcher> watcher;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watcher = std::move(watcher_);
  }
  watcher.reset();  // joins the watcher's thread, outside the lock it may be waiting for
}

void Reachability::interfacesChanged() {
  const int status = currentReachabilityStatus();
  if (lastStatus_.exchange(status) == status) return;
  std::shared_ptr<rt::RunLoop> loop;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop = loop_;
  }
  if (!loop) return;
  rt::logf("network reachability now %d%s%s", status, host_.empty() ? "" : " for ", host_.c_str());
  std::weak_ptr<Reachability> weak = weak_from_this();
  // The task holds no ownership: a monitor released before it runs is not kept alive, and the news
  // is dropped.
  loop->post([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (!self->watcher_) return;  // stopped while the news was on its way
    }
    // mutex_ is free again here, so an observer can call stopNotifier(), which locks it, from
    // inside the notification.
    rt::NotificationCenter::defaultCenter().post(kChangedNotification, self.get());
  });
}

}  // namespace tw::plat
