/*
 * Tests how a list of network interfaces becomes a reachability status, and how a running monitor
 * tells of changes to it. The table test hands made-up lists straight to statusOf. The notifier
 * tests store a list under a mutex and then write a byte to a pipe; the watcher wakes, the list is
 * read again through the feed, and a notification goes out on the main loop, which the harness has
 * to run. The last test reads the real interfaces instead.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/Reachability.h"
#include "rt/NotificationCenter.h"
#include "ui/MainThread.h"
#include "ui/testing/Harness.h"

namespace tw::plat {
namespace {

rt::NetInterfaceAddress iface(std::string name, std::string ipv4, bool up = true,
                              bool running = true) {
  rt::NetInterfaceAddress a;
  a.name = std::move(name);
  a.ipv4 = std::move(ipv4);
  a.up = up;
  a.running = running;
  a.loopback = a.name == "lo";
  // rfind from position 0 can match only at the start, so this is a prefix test: "wlan0:1" and
  // "wlp2s0" are wireless, "wwan0" is not.
  a.wireless = a.name.rfind("wl", 0) == 0;
  return a;
}

TEST(Reachability, StatusFromTheInterfaces) {
  const auto lo = iface("lo", "127.0.0.1");
  struct Case {
    const char* name;
    std::vector<rt::NetInterfaceAddress> interfaces;
    Reachability::Status status;
  };
  // To count, an interface must be up, running, have an address and not be the loopback. Wired
  // ones share the WiFi status, and WiFi wins even where mobile data is listed first.
  const Case cases[] = {
      {"nothing", {}, Reachability::kNotReachable},
      {"loopback only", {lo}, Reachability::kNotReachable},
      {"wired", {lo, iface("eth0", "10.0.0.2")}, Reachability::kReachableViaWiFi},
      {"wireless alias", {lo, iface("wlan0:1", "10.0.0.3")}, Reachability::kReachableViaWiFi},
      {"ppp", {lo, iface("ppp0", "10.64.0.1")}, Reachability::kReachableViaWWAN},
      {"wwan", {iface("wwan0", "10.64.0.1")}, Reachability::kReachableViaWWAN},
      {"modem by its systemd name",
       {iface("wwp0s20f0u6", "10.64.0.1")},
       Reachability::kReachableViaWWAN},
      {"rmnet", {iface("rmnet_data0", "10.64.0.1")}, Reachability::kReachableViaWWAN},
      {"wifi wins over mobile data",
       {iface("ppp0", "10.64.0.1"), iface("wlp2s0", "10.0.0.2")},
       Reachability::kReachableViaWiFi},
      {"down", {iface("eth0", "10.0.0.2", false, false)}, Reachability::kNotReachable},
      {"up without a carrier",
       {iface("eth0", "10.0.0.2", true, false)},
       Reachability::kNotReachable},
      {"no address", {iface("eth0", "")}, Reachability::kNotReachable},
  };
  for (const Case& c : cases) EXPECT_EQ(Reachability::statusOf(c.interfaces), c.status) << c.name;
}

// The interfaces come from a feed the test sets, and changes are told through a pipe where
// the netlink socket would be.
class ReachabilityNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // as the program does; a write after the watch ended fails
    // Non-blocking, so that reading the drained pipe or writing to a full one returns at once.
    ASSERT_EQ(::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    options_.feed = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return interfaces_;
    };
    options_.watch.open = [this](std::string*) { return pipe_[0]; };  // closed by the watcher
    options_.watch.settleSeconds = 0.05;
    // Far longer than a test runs, so the news these tests wait for comes from the pipe.
    options_.watch.fallbackSeconds = 3600;
  }
  // Only the write end: the read end belongs to the watcher, and closing its number a second time
  // could hit a descriptor opened since.
  void TearDown() override { ::close(pipe_[1]); }

  // False once the watcher has closed its end.
  bool change(std::vector<rt::NetInterfaceAddress> interfaces) {
    {
      // The new list has to be in place before the byte goes out, or the watcher could wake and
      // read the old one.
      std::lock_guard<std::mutex> lock(mutex_);
      interfaces_ = std::move(interfaces);
    }
    return ::write(pipe_[1], "n", 1) == 1;
  }

  ui::testing::Harness harness_;
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<rt::NetInterfaceAddress> interfaces_;
  Reachability::Options options_;
};

TEST_F(ReachabilityNotifierTest, PostsEachChangeOfStatusOnTheMainLoop) {
  change({iface("lo", "127.0.0.1")});
  auto monitor = Reachability::forHostName("drive.example", options_);
  // Never started, so each notification must name the first monitor as its sender.
  auto other = Reachability::forInternetConnection(
      Reachability::Options{[] { return std::vector<rt::NetInterfaceAddress>{}; }, options_.watch});
  std::vector<int> seen;
  bool allOnMain = true;
  auto subscription = rt::NotificationCenter::defaultCenter().addObserver(
      Reachability::kChangedNotification, [&](const rt::Notification& n) {
        // any_cast throws unless the object holds exactly a Reachability*, so the posted type is
        // checked as well.
        auto* sender = std::any_cast<Reachability*>(n.object);
        EXPECT_EQ(sender, monitor.get());
        allOnMain = allOnMain && ui::isMainThread();
        seen.push_back(sender->currentReachabilityStatus());
      });
  EXPECT_EQ(monitor->currentReachabilityStatus(), Reachability::kNotReachable);
  ASSERT_TRUE(monitor->startNotifier());

  change({iface("lo", "127.0.0.1"), iface("wlan0", "10.0.0.2")});
  // Each step waits for its notification, because a list replaced too soon might never be read.
  ASSERT_TRUE(harness_.runUntil([&] { return seen.size() == 1; }));
  change({iface("ppp0", "10.64.0.1")});
  ASSERT_TRUE(harness_.runUntil([&] { return seen.size() == 2; }));
  // A change that keeps the status (another address on mobile data) says nothing.
  change({iface("ppp0", "10.64.0.9")});
  // No wait before this one: whether or not the watcher reads the changed address, the next status
  // to be told is "not reachable".
  change({});
  ASSERT_TRUE(harness_.runUntil([&] { return seen.size() == 3; }));
  // The condition is never true, so the loop runs the full 0.3 s and a surplus notification would
  // arrive in time to be counted.
  harness_.runUntil([] { return false; }, 0.3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
  EXPECT_TRUE(allOnMain);

  // Stopped: the watch has ended and changes are no longer told.
  monitor->stopNotifier();
  EXPECT_FALSE(change({iface("eth0", "10.0.0.2")}));
  harness_.runUntil([] { return false; }, 0.3);
  EXPECT_EQ(seen.size(), 3u);
  // change() stored the list before its write failed, and a query reads the feed itself, so a
  // stopped monitor still answers with the present status.
  EXPECT_EQ(monitor->currentReachabilityStatus(), Reachability::kReachableViaWiFi);
}

TEST_F(ReachabilityNotifierTest, AMonitorFreedWithNewsOnItsWaySaysNothing) {
  change({});
  int seen = 0;
  auto subscription = rt::NotificationCenter::defaultCenter().addObserver(
      Reachability::kChangedNotification, [&](const rt::Notification&) { ++seen; });
  auto monitor = Reachability::forInternetConnection(options_);
  monitor->startNotifier();
  change({iface("eth0", "10.0.0.2")});
  // Time for the watcher to post the news, without running the loop that would deliver it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  monitor.reset();
  // Only now does the loop get to what the watcher posted, with the monitor already gone.
  harness_.runUntil([] { return false; }, 0.2);
  EXPECT_EQ(seen, 0);
}

TEST(ReachabilitySystem, ReadsThisMachinesInterfaces) {
  // Whatever this machine has, the reading is one of the three and starting works.
  auto monitor = Reachability::forInternetConnection();
  const int status = monitor->currentReachabilityStatus();
  EXPECT_TRUE(status == 0 || status == 1 || status == 2);
  ui::testing::Harness harness;
  EXPECT_TRUE(monitor->startNotifier());
  monitor->stopNotifier();
}

}  // namespace
}  // namespace tw::plat
