/*
 * Checks an upload row at two levels. The first test feeds numbers to rowState(), which works out
 * texts and bar without a view; the others bind real cells to items and watch the labels. Binding
 * makes the cell the item's observer, held weakly, and queue messages reach the row through it. A
 * cell can be bound again or freed at any moment, so several tests check which row an item points
 * to and whether old thumbnail retries have ended.
 */
#include <gtest/gtest.h>

#include "app/drive/UploadListCell.h"
#include "peer/task/TpFile.h"
#include "ui/testing/Harness.h"

namespace tw::testing {
namespace {

using Panel = UploadListCell::RowState::Panel;

// Time left is the bytes still to send divided by the speed: at 95 percent of 10,000,000 bytes,
// 500,000 remain, and at 25,000 a second that is 20 s, shown as 00:20. At 100 percent the text
// says "即将完成", and a speed of -1 gives "正在上传" without a time.
TEST(UploadRowState, TextsSizesAndBarByStatus) {
  struct Case {
    float percent;
    int32_t speed;
    uint64_t size;
    int32_t status;
    int32_t reason;
    // kUnchanged, for paused and deleted items, comes with an empty text, yet size and bar still
    // follow the percentage.
    Panel panel;
    const char* text;
    // Units step by 1024, so 1000 bytes stay "1000B". Decimals are cut, not rounded: 9,500,000
    // bytes are about 9.06 MB and show as 9.0MB.
    const char* sizeText;
    // Normally percent / 100. A finished item shows a full bar and its full size even when the
    // percentage passed in is 0.
    double bar;
  } cases[] = {
      {0, 0, 10000000, UploadStatusUploading, 0, Panel::kStatus, "剩余 00:10", "0B/9.5MB", 0},
      {95, 25000, 10000000, UploadStatusUploading, 0, Panel::kStatus, "剩余 00:20", "9.0MB/9.5MB",
       0.95},
      {100, 25000, 2048, UploadStatusUploading, 0, Panel::kStatus, "即将完成", "2.0KB/2.0KB", 1},
      {40, -1, 2048, UploadStatusUploading, 0, Panel::kStatus, "正在上传", "819B/2.0KB", 0.4},
      // 600 s left: ten minutes, two digits without a leading zero.
      {0, 1000, 600000, UploadStatusUploading, 0, Panel::kStatus, "剩余 10:00", "0B/585.9KB", 0},
      // 3,725 s left: the hour is dropped (62 minutes modulo 60 minutes of an hour).
      {0, 1, 3725, UploadStatusUploading, 0, Panel::kStatus, "剩余 02:05", "0B/3.6KB", 0},
      {30, 5, 1000, UploadStatusFailed, 507, Panel::kStatus, "空间不足", "300B/1000B", 0.3},
      {30, 5, 1000, UploadStatusFailed, 509, Panel::kStatus, "流量不足", "300B/1000B", 0.3},
      {30, 5, 1000, UploadStatusFailed, 1, Panel::kStatus, "上传失败", "300B/1000B", 0.3},
      {0, 0, 1000, UploadStatusFinished, 0, Panel::kStatus, "上传成功", "1000B/1000B", 1},
      {0, 0, 0, UploadStatusPreparing, 0, Panel::kWaiting, "准备上传", "0B/0B", 0},
      {0, 0, 1000, UploadStatusWaiting, 0, Panel::kWaiting, "准备上传", "0B/1000B", 0},
      {50, 0, 1000, UploadStatusPaused, 0, Panel::kUnchanged, "", "500B/1000B", 0.5},
      {50, 0, 1000, UploadStatusDeleted, 0, Panel::kUnchanged, "", "500B/1000B", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " status " + std::to_string(c.status));
    auto s = UploadListCell::rowState(c.percent, c.speed, c.size, c.status, c.reason);
    EXPECT_EQ(s.panel, c.panel);
    EXPECT_EQ(s.panelText, c.text);
    EXPECT_EQ(s.sizeText, c.sizeText);
    EXPECT_DOUBLE_EQ(s.bar, c.bar);
  }
}

class UploadListCellTest : public ::testing::Test {
 protected:
  std::shared_ptr<UploadInfo> item(const std::string& path,
                                   int32_t status = UploadStatusUploading) {
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = path;
    info->mFileSize = 1000;
    info->mUploadStatus = status;
    return info;
  }
  std::shared_ptr<UploadListCell> cell() {
    // The selection delegate is an empty weak pointer, so these cells run without a table behind
    // them.
    return std::make_shared<UploadListCell>(UploadListCell::kIdentifier,
                                            std::weak_ptr<UploadListSelectDelegate>());
  }
  ui::testing::Harness harness;
};

TEST_F(UploadListCellTest, RedrawsOnTheQueueMessagesAndNotInEditMode) {
  auto row = cell();
  auto info = item("/tmp/a/IMG_1.jpg");
  info->mProgress = 20;
  row->bind(info, 0);
  // Binding alone connects the row to the item; this call draws it. The second argument turns edit
  // mode on and the third marks the row as selected, as the later call with true, true shows.
  row->makeUIWithUploadInfo(info, false, false, false);
  EXPECT_EQ(row->fileNameLabel()->text(), "IMG_1.jpg");
  EXPECT_EQ(row->timeLabel()->text(), "正在上传") << "drawn before the queue's first tick";
  EXPECT_FALSE(row->statusView()->isHidden());
  ASSERT_EQ(info->uploadListObserver.lock().get(),
            static_cast<UPloadProgressForUploadListDelegate*>(row.get()));
  // Sent through the item's observer, the way the queue would reach the row. 95 percent of 1000
  // bytes leaves 50, and at 10 a second that is 5 s.
  info->uploadListObserver.lock()->uploadProgressWithProgress(95, 10, 1000, UploadStatusUploading);
  EXPECT_EQ(row->timeLabel()->text(), "剩余 00:05");
  EXPECT_DOUBLE_EQ(row->progressView()->progress(), 0.95);

  row->makeUIWithUploadInfo(info, true, true, false);
  EXPECT_FALSE(row->selectButton()->isHidden());
  EXPECT_TRUE(row->selectButton()->isSelected());
  EXPECT_TRUE(row->statusView()->isHidden());
  EXPECT_EQ(row->nameView()->frame().x, UploadListCell::kEditShift);
  EXPECT_EQ(row->sizeLabel()->text(), "1000B");
  // Outside edit mode this message would change the size to "1000B/1000B"; the shorter text proves
  // that the row ignored it.
  row->uploadProgressWithProgress(100, 10, 1000, UploadStatusFinished);
  EXPECT_EQ(row->sizeLabel()->text(), "1000B") << "edit mode keeps the row as it is";
  EXPECT_TRUE(row->statusView()->isHidden());
}

TEST_F(UploadListCellTest, NamesShowWithoutLineBreaksOrDirectionOverrides) {
  auto row = cell();
  // Drawn as it stands, the part after U+202E would run backwards and the name would seem to end
  // in "exe.jpg". The line break and the override each become one U+FFFD.
  auto info = item("/tmp/a/IMG\n1\u202Egpj.exe");
  row->bind(info, 0);
  row->makeUIWithUploadInfo(info, false, false, false);
  EXPECT_EQ(row->fileNameLabel()->text(), "IMG\uFFFD1\uFFFDgpj.exe");
}

TEST_F(UploadListCellTest, ARowFreedLateLeavesTheItemWithTheRowShowingItNow) {
  auto info = item("/tmp/a/IMG_2.jpg");
  auto first = cell();
  first->bind(info, 0);
  auto second = cell();
  second->bind(info, 0);
  // The first cell goes after the second has taken the item over. Its clean-up must leave the
  // observer alone unless the observer is still itself, or the visible row would get no more
  // progress.
  first.reset();
  EXPECT_EQ(info->uploadListObserver.lock().get(),
            static_cast<UPloadProgressForUploadListDelegate*>(second.get()));
  // Rebinding the row to another item lets the first one go.
  auto other = item("/tmp/a/IMG_3.jpg");
  second->bind(other, 0);
  // The row is still alive here, so the pointer didn't expire by itself: bind() has to clear it on
  // the old item. Otherwise that item's progress would be drawn in a row showing another file.
  EXPECT_TRUE(info->uploadListObserver.expired());
  EXPECT_FALSE(other->uploadListObserver.expired());
}

TEST_F(UploadListCellTest, ThumbnailTriesAreBoundedOnePerRowAndOnlyForPictures) {
  TpFile::setThumbnailGetter(nullptr);  // thumbnails never appear
  auto movie = cell();
  movie->bind(item("/tmp/a/clip.MOV"), 0);
  auto picture = cell();
  picture->bind(item("/tmp/a/IMG_4.jpg"), 0);
  // The table asks for the same row again: still one chain.
  picture->bind(picture->uploadInfo(), 0);
  // Long enough for all the retries plus 5 s, so a chain without a limit, or a second chain from
  // the repeated bind, would push the count too high.
  harness.advance(UploadListCell::kThumbnailTries * UploadListCell::kThumbnailRetrySeconds + 5);
  EXPECT_EQ(movie->thumbnailRequests(), 0);
  EXPECT_EQ(picture->thumbnailRequests(), UploadListCell::kThumbnailTries + 1)
      << "the first look, then the bounded retries of the new binding";
  EXPECT_EQ(picture->fileImage()->image()->name(), "upload_default_pic");

  auto reused = cell();
  reused->bind(item("/tmp/a/IMG_5.jpg"), 0);
  harness.advance(2.5);
  // The chain is under way after 2.5 s; the count is noted here so that a retry after
  // prepareForReuse() would show as a difference.
  int before = reused->thumbnailRequests();
  reused->prepareForReuse();
  harness.advance(5);
  EXPECT_EQ(reused->thumbnailRequests(), before) << "reuse ends the chain";
}

}  // namespace
}  // namespace tw::testing
