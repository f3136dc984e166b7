/*
 * Tests how a photo takes in an upload report. One call turns the upload status into the photo's
 * own status, passes percent and upload status on to the tile set as its delegate, and then posts
 * a notification, in that order. A table runs the same test over the status pairs, and a separate
 * test reports after the tile was let go.
 */
#include <gtest/gtest.h>

#include "app/album/FileItem.h"
#include "rt/NotificationCenter.h"

namespace tw {
namespace {

class RecordingTile : public UPloadProgressDelegate {
 public:
  std::vector<std::pair<float, int32_t>> reports;
  void uploadProgressWithProgress(float percent, int32_t status) override {
    reports.emplace_back(percent, status);
  }
};

struct StatusCase {
  int32_t uploadStatus;
  int32_t statusBefore;
  int32_t statusAfter;
};

class FileItemStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(FileItemStatusTest, TakesTheStatusTellsTheTileAndAnnounces) {
  const StatusCase c = GetParam();
  auto photo = std::make_shared<FileItem>();
  photo->mStatus = c.statusBefore;
  auto tile = std::make_shared<RecordingTile>();
  photo->delegate = tile;
  int announced = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      FileItem::kUploadStatusChangedNotification, [&](const rt::Notification& n) {
        // The announcement carries no photo and no details, so a listener cannot learn from it
        // which photo changed.
        EXPECT_FALSE(n.object.has_value());
        EXPECT_TRUE(n.userInfo.empty());
        // The tile hears it after the photo took its new status, before the announcement.
        EXPECT_EQ(tile->reports.size(), 1u);
        ++announced;
      });

  photo->uploadProgressWithProgress(42.5f, c.uploadStatus);

  EXPECT_EQ(photo->mStatus, c.statusAfter);
  ASSERT_EQ(tile->reports.size(), 1u);
  EXPECT_FLOAT_EQ(tile->reports[0].first, 42.5f);
  // The tile gets the upload status as it was sent, not the photo's mapped one; an unknown 77
  // reaches it as 77.
  EXPECT_EQ(tile->reports[0].second, c.uploadStatus);
  // One announcement is due even where the photo keeps its status, as in the paused, preparing and
  // 77 rows.
  EXPECT_EQ(announced, 1);
}

// Preparing and the unknown 77 must leave the photo alone, so those rows start from failed and
// backed up and expect the same again.
INSTANTIATE_TEST_SUITE_P(
    UploadStatusMap, FileItemStatusTest,
    ::testing::Values(StatusCase{UploadStatusWaiting, PhotoStatusNormal, PhotoStatusQueued},
                      StatusCase{UploadStatusUploading, PhotoStatusQueued, PhotoStatusUploading},
                      StatusCase{UploadStatusPaused, PhotoStatusUploading, PhotoStatusUploading},
                      StatusCase{UploadStatusFailed, PhotoStatusUploading, PhotoStatusFailed},
                      StatusCase{UploadStatusFinished, PhotoStatusUploading, PhotoStatusBackedUp},
                      StatusCase{UploadStatusDeleted, PhotoStatusQueued, PhotoStatusNormal},
                      StatusCase{UploadStatusPreparing, PhotoStatusFailed, PhotoStatusFailed},
                      StatusCase{77, PhotoStatusBackedUp, PhotoStatusBackedUp}));

TEST(FileItemTest, AReportAfterTheTileIsGoneReachesNobodyAndIsStillAnnounced) {
  auto photo = std::make_shared<FileItem>();
  auto tile = std::make_shared<RecordingTile>();
  photo->delegate = tile;
  tile.reset();
  int announced = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      FileItem::kUploadStatusChangedNotification, [&](const rt::Notification&) { ++announced; });
  // With no tile to tell, the report must still change the status and be announced once.
  photo->uploadProgressWithProgress(100, UploadStatusFinished);
  EXPECT_EQ(photo->mStatus, PhotoStatusBackedUp);
  EXPECT_EQ(announced, 1);
}

}  // namespace
}  // namespace tw
