#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "peer/transfer/TpSpareFiles.h"
#include "support/FileText.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using support::readFile;

bool waitForSpares(const TpSpareFiles& files, size_t count,
                   std::chrono::seconds within = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (files.spareCount() != count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return files.spareCount() == count;
}

class TpSpareFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("tw_spare_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Where the file system makes no unnamed files, the receiver names its own: nothing to test.
    const int probe = files_.take(folder_.string());
    if (probe < 0) GTEST_SKIP() << "no unnamed files on this file system";
    ::close(probe);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  TpSpareFiles files_;
};

// Each take is answered by a file made ahead; only a named one shows in the folder, a name in
// use is never replaced, and what was made ahead and never taken leaves nothing.
TEST_F(TpSpareFilesTest, FilesMadeAheadShowOnlyOnceNamed) {
  const size_t stock = TpSpareFiles::kStock;
  ASSERT_TRUE(waitForSpares(files_, stock));
  const int fd = files_.take(folder_.string());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(files_.spareCount(), stock - 1);
  ASSERT_EQ(::write(fd, "data", 4), 4);
  EXPECT_TRUE(fs::is_empty(folder_));
  EXPECT_TRUE(TpSpareFiles::link(fd, (folder_ / "a.bin").string()));
  ::close(fd);
  EXPECT_EQ(readFile(folder_ / "a.bin"), "data");
  EXPECT_EQ(fs::status(folder_ / "a.bin").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  const int second = files_.take(folder_.string());
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(second, "other", 5), 5);
  EXPECT_FALSE(TpSpareFiles::link(second, (folder_ / "a.bin").string()));
  ::close(second);
  EXPECT_EQ(readFile(folder_ / "a.bin"), "data");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// The thread is woken only below the low-water mark, and then makes the stock whole again.
TEST_F(TpSpareFilesTest, TheStockIsMadeWholeOnceItRunsLow) {
  const size_t stock = TpSpareFiles::kStock;
  ASSERT_TRUE(waitForSpares(files_, stock));
  for (size_t i = 0; i + TpSpareFiles::kLowWater <= stock; ++i) {
    const int fd = files_.take(folder_.string());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Sooner than the spares' lifetime, whose end would wake the thread anyway.
  EXPECT_TRUE(waitForSpares(files_, stock, TpSpareFiles::kLifetime / 2));
  EXPECT_TRUE(fs::is_empty(folder_));
}

// Files are made ahead for a few folders at most; a folder that is not there gets none.
TEST_F(TpSpareFilesTest, AFewFoldersAtMostAndNoneForAMissingOne) {
  for (size_t i = 0; i < TpSpareFiles::kMaxFolders + 2; ++i) {
    const fs::path sub = folder_ / std::to_string(i);
    fs::create_directories(sub);
    const int fd = files_.take(sub.string());
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const size_t most = TpSpareFiles::kMaxFolders * TpSpareFiles::kStock;
  ASSERT_TRUE(waitForSpares(files_, most));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(files_.spareCount(), most);
  EXPECT_EQ(files_.take((folder_ / "missing").string()), -1);
}

}  // namespace
}  // namespace tw
