#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "peer/transfer/TpReceiveFile.h"
#include "peer/transfer/TpSpareFiles.h"
#include "support/FileText.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using support::readFile;

class TpReceiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("tw_receive_" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  bool receive(const fs::path& path, const std::string& bytes) {
    auto file = TpReceiveFile::open(path.string());
    return file && file->write(bytes) && file->commit();
  }

  fs::path root_;
};

// A receive makes the folders it lands in when they are missing, and lands whole.
TEST_F(TpReceiveFileTest, MakesTheFoldersItNeeds) {
  ASSERT_TRUE(receive(root_ / "a" / "b" / "one.txt", "first"));
  EXPECT_EQ(readFile(root_ / "a" / "b" / "one.txt"), "first");
  ASSERT_TRUE(receive(root_ / "a" / "b" / "two.txt", "second"));
  EXPECT_EQ(readFile(root_ / "a" / "b" / "two.txt"), "second");
}

// A folder removed while files made ahead for it wait is there again for the next file, which
// lands whole, whether it got one of those or a new one.
TEST_F(TpReceiveFileTest, AFolderRemovedMidBatchIsMadeAgain) {
  const fs::path folder = root_ / "other";
  ASSERT_TRUE(receive(folder / "one.txt", "first"));
  // The folder's stock of files made ahead, made in the folder that is then removed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (TpSpareFiles::shared().spareCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  fs::remove_all(folder);
  ASSERT_TRUE(receive(folder / "two.txt", "second"));
  EXPECT_EQ(readFile(folder / "two.txt"), "second");
  fs::remove_all(folder);
  ASSERT_TRUE(receive(folder / "three.txt", "third"));
  EXPECT_EQ(readFile(folder / "three.txt"), "third");
  EXPECT_FALSE(fs::exists(folder / "one.txt"));
}

}  // namespace
}  // namespace tw
