/*
 * Checks the size, progress and speed arithmetic of a transfer record, and that the worker thread
 * runs its work in order. Downloads add each step to a running total while uploads hand the total
 * over themselves; both are tried beyond 2 GB and with no size known.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cloud/task/BpTaskInfo.h"
#include "cloud/task/BpThread.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

TEST(BpTaskInfoTest, DownloadSteps) {
  // Progress is the percentage rounded down: 8192 of 10000 gives 81. Speed is the last step cut to
  // 32 bits, so 5000000000 - 4294967296 leaves 705032704, while the total keeps all 64 bits.
  struct Case {
    uint64_t size, before, step;
    uint64_t wantDone;
    int32_t wantProgress, wantSpeed;
  } cases[] = {
      {10000, 4096, 4096, 8192, 81, 4096},
      {10000, 9000, 1000, 10000, 100, 1000},
      {0, 0, 4096, 0, 0, 0},  // unknown size: nothing changes
      {3000000000ull, 2147483648ull - 1, 1, 2147483648ull, 71, 1},
      {6000000000ull, 0, 5000000000ull, 5000000000ull, 83, static_cast<int32_t>(705032704)},
  };
  for (const auto& c : cases) {
    BpTaskInfo info;
    info.setFileSize(c.size);
    if (c.before) info.setCurOperatedSize(c.before);
    info.setCurOperatedSize(c.step);
    EXPECT_EQ(info.mAllCompletedSize(), c.wantDone) << c.size;
    EXPECT_EQ(info.mProgress(), c.wantProgress) << c.size;
    EXPECT_EQ(info.mSpeed(), c.wantSpeed) << c.size;
  }
}

TEST(BpTaskInfoTest, UploadSteps) {
  BpTaskInfo unknown;
  // The third argument does not set the file size; without setFileSize the size stays 0 and so
  // does the progress.
  unknown.setTaskInfo(10, 10, 10);
  EXPECT_EQ(unknown.mProgress(), 0);
  EXPECT_EQ(unknown.mFileSize(), 0u);

  BpTaskInfo info;
  info.setFileSize(3000000000ull);
  info.setTaskInfo(1000, 1500000000ull, 3000000000ull);
  EXPECT_EQ(info.mProgress(), 50);
  EXPECT_EQ(info.mCurOperatedSize(), 1000u);
  info.setTaskInfo(5, 3000000000ull, 3000000000ull);
  EXPECT_EQ(info.mProgress(), 100);
  EXPECT_EQ(info.mAllCompletedSize(), 3000000000ull);
}

TEST(BpTaskInfoTest, StepsFromTwoThreadsLoseNothing) {
  BpTaskInfo info;
  info.setFileSize(2000000);
  std::thread a([&] {
    for (int i = 0; i < 100000; ++i) info.setCurOperatedSize(10);
  });
  for (int i = 0; i < 100000; ++i) info.setCurOperatedSize(10);
  a.join();
  EXPECT_EQ(info.mAllCompletedSize(), 2000000u);
  EXPECT_EQ(info.mProgress(), 100);
}

TEST(BpThreadTest, RunsWorkInOrderOffTheCallingThread) {
  auto loop = rt::RunLoop::create();
  loop->bindToCurrentThread();
  std::vector<int> order;
  std::atomic<bool> elsewhere{true};
  const auto self = std::this_thread::get_id();
  for (int i = 0; i < 50; ++i) {
    BpThread::instance().perform([&, i] {
      if (std::this_thread::get_id() == self) elsewhere = false;
      // Posting back means order is touched only on the test thread and needs no lock; elsewhere
      // is written by the worker, hence atomic.
      loop->post([&order, i] { order.push_back(i); });
    });
  }
  ASSERT_TRUE(loop->runUntil([&] { return order.size() == 50; }, 20.0));
  EXPECT_TRUE(elsewhere);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(BpThread::instance().shouldLoopRun());
}

}  // namespace
}  // namespace tw
