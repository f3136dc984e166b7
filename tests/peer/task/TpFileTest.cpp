/*
 * Checks TpFile without a transfer: the fields a new file derives from its path, the static name,
 * hash and batch id helpers, and which status changes ask for a thumbnail. The thumbnail tests
 * install a getter whose loop runs when the test says so, so requests wait there and can be
 * counted. That getter is static state shared by every TpFile, so the fixture installs it before a
 * test and takes it out afterwards.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "peer/model/TpPeer.h"
#include "peer/store/ThumbnailGetter.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "rt/RunLoop.h"
#include "support/ScopedEnv.h"

namespace tw {
namespace {

TEST(TpFileTest, NewFileTakesItsNameFromThePath) {
  // The size lies above 4,294,967,295, so a 32-bit field anywhere on the way would show. mName
  // comes from the path and keeps its slash; mCloudPath is the third argument unchanged.
  auto f = TpFile::initWithLocalPath("/store/image/a b.jpg", 5'000'000'000, "a b.jpg");
  EXPECT_EQ(f->mName(), "/a b.jpg");
  EXPECT_EQ(f->mCloudPath(), "a b.jpg");
  EXPECT_EQ(f->mFullLocalPath(), "/store/image/a b.jpg");
  EXPECT_EQ(f->mSize(), 5'000'000'000u);
  EXPECT_EQ(f->mProgress(), 0u);
  EXPECT_EQ(f->mSpeed(), 0);
  EXPECT_EQ(f->mStatus(), TpFileStatusWaiting);
  EXPECT_EQ(f->mTask(), nullptr);
  EXPECT_EQ(f->mDownloadURL(), std::nullopt);
}

// The name starts at the last slash, slash included, so "dir/" gives "/". Without a slash the
// whole path is the name.
TEST(TpFileTest, NameFromFullPath) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : {Case{"a.jpg", "a.jpg"}, Case{"/x/y/a.jpg", "/a.jpg"}, Case{"/", "/"},
                        Case{"dir/", "/"}, Case{"", ""}}) {
    EXPECT_EQ(TpFile::getNameFromFullPath(c.path), c.name) << c.path;
  }
}

TEST(TpFileTest, Md5IsLowerCaseHex) {
  EXPECT_EQ(TpFile::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(TpFile::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Batch ids never repeat, also for batches made within one second.
TEST(TpFileTest, GroupIdsDifferPerBatch) {
  auto device = TpPeer::init();
  device->mPeerId = "0a0b0c0d0e0f";
  std::set<std::string> ids;
  // A hundred ids in a tight loop mostly share one second and one device, so those two inputs
  // alone would repeat.
  for (int i = 0; i < 100; ++i) {
    const std::string id = TpFile::createGroupIDWithDevice(*device);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(TpFileTest, ZoneDateIsShiftedByTheOffset) {
  double offset = 0;
  {
    // The inner scope ends before the second tzset(), so the old TZ is back in the environment
    // when the C library reads it again. Without that second call later tests would keep the
    // Shanghai zone.
    support::ScopedEnv zone("TZ", "Asia/Shanghai");
    tzset();
    const auto shifted = TpFile::getCurrentZoneDate();
    offset = std::chrono::duration<double>(shifted - std::chrono::system_clock::now()).count();
  }
  tzset();
  // Shanghai is eight hours ahead of UTC, so 28800 seconds; the margin covers the gap between the
  // two clock readings.
  EXPECT_NEAR(offset, 8 * 3600.0, 60.0);
}

TEST(TpFileTest, FailingStoresTheReasonWithTheStatus) {
  auto f = TpFile::initWithLocalPath("/a", 1, "a");
  f->failWithError(TpFileErrorTimeout);
  EXPECT_EQ(f->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(f->mErrorCode(), TpFileErrorTimeout);
  // addProgress returns the new total and counts on after a failure: 5, then 8,589,934,597, which
  // no longer fits 32 bits.
  EXPECT_EQ(f->addProgress(5), 5u);
  EXPECT_EQ(f->addProgress(uint64_t{1} << 33), (uint64_t{1} << 33) + 5);
}

// Thumbnails are asked for when a send is announced and when an arrival is done, once per
// change, and not when one exists already.
class TpFileThumbTest : public testing::Test {
 protected:
  void SetUp() override { TpFile::setThumbnailGetter(getter_); }
  void TearDown() override { TpFile::setThumbnailGetter(nullptr); }
  // The number of jobs run equals the number of requests, as the getter is the sole user of this
  // loop. Running them also resets the count for the next call.
  size_t requests() { return loop_->runPending(); }

  std::shared_ptr<rt::RunLoop> loop_ = rt::RunLoop::create();
  std::shared_ptr<ThumbnailGetter> getter_ = std::make_shared<ThumbnailGetter>(loop_);
};

TEST_F(TpFileThumbTest, AskedForOnTheRightChanges) {
  struct Case {
    uint32_t type;
    uint32_t status;
    bool asked;
  };
  for (const Case& c : {Case{TpTaskTypeSend, TpFileStatusAwaitingReply, true},
                        Case{TpTaskTypeReceive, TpFileStatusDone, true},
                        Case{TpTaskTypeDownload, TpFileStatusDone, true},
                        Case{TpTaskTypeSend, TpFileStatusDone, false},
                        Case{TpTaskTypeReceive, TpFileStatusAwaitingReply, false},
                        Case{TpTaskTypeShare, TpFileStatusDone, false},
                        Case{TpTaskTypeReceive, TpFileStatusFailed, false}}) {
    auto f = TpFile::initWithLocalPath("/nowhere/a.jpg", 1, "a.jpg");
    // The type has to be in place first, because the decision is made when the status changes.
    f->setMTaskType(c.type);
    f->setMStatus(c.status);
    EXPECT_EQ(requests(), c.asked ? 1u : 0u) << c.type << "/" << c.status;
    f->setMStatus(c.status);  // unchanged: nothing more
    EXPECT_EQ(requests(), 0u);
  }
}

TEST_F(TpFileThumbTest, NotAskedWhenTheThumbnailExists) {
  const std::string path = "/nowhere/b.jpg";
  const auto thumb = TpFileManager::manager()->getThumbPathForFullPath(path);
  ASSERT_TRUE(thumb);
  // The stream below would fail silently if the thumbnail folder were missing.
  std::filesystem::create_directories(std::filesystem::path(*thumb).parent_path());
  std::ofstream(*thumb) << "x";
  TpFile::createThumbForFile(path);
  EXPECT_EQ(requests(), 0u);
  // Cleans up and also shows that existence is looked up again on the next call, not remembered
  // for the path.
  std::filesystem::remove(*thumb);
  TpFile::createThumbForFile(path);
  EXPECT_EQ(requests(), 1u);
}

}  // namespace
}  // namespace tw
