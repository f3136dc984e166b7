#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rt/NetWatcher.h"

namespace tw::rt {
namespace {

// Waits (a bound on failure only) until `done` holds.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// A burst of changes on the watched descriptor gives one call once it has settled.
TEST(NetWatcher, ChangesSettleIntoOneCall) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
  std::atomic<int> changes{0}, ticks{0};
  NetWatcher::Options options;
  options.open = [&](std::string*) { return pipeFds[0]; };  // the watcher closes it
  options.settleSeconds = 0.2;
  options.tickSeconds = 0.05;
  options.fallbackSeconds = 3600;
  NetWatcher watcher(
      options, [&] { ++changes; }, [&] { ++ticks; });
  watcher.start();
  EXPECT_TRUE(eventually([&] { return ticks >= 2; }));
  EXPECT_EQ(changes, 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
  EXPECT_TRUE(eventually([&] { return changes >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
  EXPECT_TRUE(eventually([&] { return changes >= 2; }));
  watcher.stop();
  ::close(pipeFds[1]);
}

// Without a descriptor to watch the callee is asked periodically instead.
TEST(NetWatcher, WithoutAWatchItLooksPeriodically) {
  std::atomic<int> changes{0};
  NetWatcher::Options options;
  options.open = [](std::string* error) {
    *error = "not here";
    return -1;
  };
  options.fallbackSeconds = 0.05;
  NetWatcher watcher(options, [&] { ++changes; }, {});
  watcher.start();
  EXPECT_TRUE(eventually([&] { return changes >= 3; }));
}

TEST(NetWatcher, NetlinkOpensHere) {
  std::string error;
  const int fd = NetWatcher::openNetlink(&error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
}

}  // namespace
}  // namespace tw::rt
