/*
 * Checks how a row of the transfer screen presents a file and reacts to retry and selection. The
 * first tests feed plain values to Cell::displayFor and the progress bar from tables of cases,
 * with no task manager. The rest build on TransferTest: a cell takes a file through setMFile, and
 * its labels, icon and buttons are read after refresh(). A retry also needs the cell tied to an
 * open screen, because the request travels through that screen to the recorded sendFiles, which
 * may queue a new file in the task manager.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/transfer/TranserProgressView.h"
#include "app/transfer/TransferFixture.h"
#include "app/transfer/TransferInteractionCell.h"
#include "media/Bitmap.h"
#include "media/JpegEncoder.h"
#include "peer/store/TWTools.h"
#include "ui/testing/Harness.h"

namespace tw::testing {
namespace {

using Cell = TransferInteractionCell;

bool sameColor(ui::Color a, ui::Color b) {
  return std::abs(a.r - b.r) < 1e-9 && std::abs(a.g - b.g) < 1e-9 && std::abs(a.b - b.b) < 1e-9;
}

TEST(TransferRowStatus, FailuresNameTheDirectionAndTheReasonInDarkRed) {
  // Codes 4, 7 and -1 all read as a broken connection, and 0 gives the direction alone with no
  // reason in brackets. Retry is offered for sends only: a failed receive, share or download has
  // no button.
  struct Case {
    uint32_t type;
    int32_t error;
    const char* text;
    bool retry;
  } cases[] = {
      {TpTaskTypeSend, 2, "发送失败(连接超时)", true},
      {TpTaskTypeSend, 1, "发送失败(拒绝接收)", true},
      {TpTaskTypeReceive, 7, "接收失败(连接中断)", false},
      {TpTaskTypeReceive, 3, "接收失败(写文件失败)", false},
      {TpTaskTypeReceive, -1, "接收失败(连接中断)", false},
      {TpTaskTypeSend, 0, "发送失败", true},
      {TpTaskTypeShare, 4, "分享失败(连接中断)", false},
      {TpTaskTypeDownload, 2, "下载失败(连接超时)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The values are status, type, error, size and progress: 1 MiB of 2 MiB has moved, so the bar
    // is hidden because of the failure, not for lack of progress.
    auto d = Cell::displayFor({TpFileStatusFailed, c.type, c.error, 2 << 20, 1 << 20});
    EXPECT_EQ(d.status, c.text);
    EXPECT_TRUE(sameColor(d.color, ui::Color::rgb255(126, 3, 3)));
    EXPECT_EQ(d.showRetry, c.retry);
    EXPECT_FALSE(d.showBar);
  }
}

TEST(TransferRowStatus, OtherStatesShowSizesInBlueWithTheBarWhileUnfinished) {
  const uint64_t mb2 = 2 << 20;
  const std::string total = *TWTools::formattedFileSize(mb2);
  // Integer arithmetic gives 629145 of 2097152 bytes, about 0.2999997, which is why the fraction
  // below is compared to 0.3 within 1e-6.
  const std::string part = *TWTools::formattedFileSize(mb2 * 3 / 10);
  struct Case {
    uint32_t status, type;
    uint64_t size, progress;
    std::string text;
    bool bar;
    float fraction;
  } cases[] = {
      {TpFileStatusDone, TpTaskTypeReceive, mb2, mb2, total, false, 1},
      {TpFileStatusTransferring, TpTaskTypeSend, mb2, mb2 * 3 / 10, part + "/" + total, true, 0.3f},
      {TpFileStatusWaiting, TpTaskTypeReceive, mb2, 0, "0B/" + total, true, 0},
      {TpFileStatusAwaitingReply, TpTaskTypeSend, mb2, 5000, "等待接收", true, 0},
      // Nothing to divide by: the bar of an empty file stays empty until it is done.
      {TpFileStatusTransferring, TpTaskTypeReceive, 0, 0, "0B/0B", true, 0},
      {TpFileStatusWaiting, TpTaskTypeSend, 0, 7, "7B/0B", true, 0},
      // Shares and downloads never show a bar.
      {TpFileStatusTransferring, TpTaskTypeShare, mb2, 10, "10B/" + total, false, 0},
      {TpFileStatusWaiting, TpTaskTypeDownload, mb2, 10, "10B/" + total, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = Cell::displayFor({c.status, c.type, 0, c.size, c.progress});
    EXPECT_EQ(d.status, c.text);
    EXPECT_TRUE(sameColor(d.color, ui::Color::rgb255(107, 143, 201)));
    EXPECT_EQ(d.showBar, c.bar);
    EXPECT_FALSE(d.showRetry);
    if (c.bar) {
      EXPECT_NEAR(d.fraction, c.fraction, 1e-6);
    }
    EXPECT_FALSE(std::isnan(d.fraction));
  }
  // displayFor gets plain values and can only report that progress must be reset;
  // RefreshShowsTheFileAsItIsNow checks that the file itself drops from 4096 to 0.
  EXPECT_TRUE(Cell::displayFor({TpFileStatusAwaitingReply, 1, 0, mb2, 5}).resetsProgress);
}

TEST(TransferProgressBar, CapsAndMiddleFollowTheThresholds) {
  ui::testing::Harness harness;
  auto bar = TranserProgressView::create({240, 18, 65, 8});
  // The left cap appears once the magnitude of p reaches 0.001, so -0.002 shows it while -0.0009
  // does not. The middle stays empty below 0.05, then takes p times 57, the 65 of the frame less 4
  // at each end. The right cap needs a full bar: 0.999 gives 56.943 and no cap, and 1.5 is held to
  // 57.
  struct Case {
    float p;
    bool left;
    double middle;
    bool right;
  } cases[] = {
      {0, false, 0, false},
      {0.0009f, false, 0, false},
      {-0.0009f, false, 0, false},
      // Compared as doubles: the float nearest 0.001 lies just above it.
      {0.001f, true, 0, false},
      {-0.002f, true, 0, false},
      {0.03f, true, 0, false},
      {0.049f, true, 0, false},
      {0.05f, true, 57 * 0.05f, false},
      {0.3f, true, 57 * 0.3f, false},
      {0.999f, true, 57 * 0.999f, false},
      {1, true, 57, true},
      {1.5f, true, 57, true},
      {NAN, false, 0, false},
  };
  // One bar runs through all cases, so each value must also undo the one before: NaN follows 1.5
  // and has to hide both caps.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.p);
    bar->setProgress(c.p);
    EXPECT_EQ(!bar->leftProgressView().isHidden(), c.left);
    EXPECT_EQ(!bar->rightProgressView().isHidden(), c.right);
    EXPECT_NEAR(bar->midProgressView().frame().width, c.middle, 1e-4);
    EXPECT_EQ(bar->midProgressView().frame().x, 4);
    EXPECT_EQ(bar->midProgressView().frame().height, 6);
  }
  bar->setProgress(0.3f);
  EXPECT_NEAR(bar->midProgressView().frame().width, 17.1, 1e-4);
}

class TransferRowTest : public TransferTest {};

TEST_F(TransferRowTest, RefreshShowsTheFileAsItIsNow) {
  auto waiting =
      addFile("photo.jpg", TpTaskTypeSend, TpFileStatusAwaitingReply, "g", 2 << 20, 4096);
  auto cell = Cell::create("id");
  cell->setMFile(TranserFile{waiting, false});
  cell->refresh();
  EXPECT_EQ(cell->nameLabel().text(), "photo.jpg");
  EXPECT_EQ(cell->statusLabel().text(), "等待接收");
  EXPECT_EQ(waiting->mProgress(), 0u) << "an unanswered file has moved nothing yet";
  EXPECT_FALSE(cell->progressView().isHidden());
  EXPECT_TRUE(cell->progressView().leftProgressView().isHidden());
  EXPECT_EQ(cell->iconImageView().image()->name(), "icon_img") << "no thumbnail yet";

  waiting->failWithError(TpFileErrorTimeout);
  cell->refresh();
  EXPECT_EQ(cell->statusLabel().text(), "发送失败(连接超时)");
  ASSERT_NE(cell->retryButton(), nullptr);
  EXPECT_TRUE(cell->progressView().isHidden());
  cell->refresh();
  EXPECT_EQ(cell->slidingPanel().subviews().size(), 5u) << "one retry button, not two";

  waiting->setMStatus(TpFileStatusDone);
  cell->refresh();
  EXPECT_EQ(cell->retryButton(), nullptr);
  EXPECT_TRUE(cell->progressView().isHidden());

  auto song = addFile("song.mp3", TpTaskTypeReceive, TpFileStatusTransferring);
  // The same cell now takes another file, so icon, bar and selection must all follow the new one.
  cell->setMFile(TranserFile{song, true});
  cell->refresh();
  EXPECT_EQ(cell->iconImageView().image()->name(), "icon_music");
  EXPECT_FALSE(cell->progressView().isHidden());
  EXPECT_TRUE(cell->getIsSelected());
}

TEST_F(TransferRowTest, FileNamesShowWithoutLineBreaksOrDirectionOverrides) {
  // U+202E makes the text after it run right to left, so this name would be displayed as
  // invoiceexe.pdf and hide its real extension. The label shows U+FFFD in its place.
  auto file = addFile("invoice\u202Efdp.exe", TpTaskTypeReceive, TpFileStatusWaiting, "g", 10, 0);
  auto cell = Cell::create("id");
  cell->setMFile(TranserFile{file, true});
  cell->refresh();
  EXPECT_EQ(cell->nameLabel().text(), "invoice\uFFFDfdp.exe");
}

TEST_F(TransferRowTest, AnImageShowsItsThumbnailOnceOneIsMade) {
  auto image = addFile("shot.jpg", TpTaskTypeReceive, TpFileStatusDone);
  auto cell = Cell::create("id");
  cell->setMFile(TranserFile{image, false});
  cell->refresh();
  EXPECT_EQ(cell->iconImageView().image()->name(), "icon_img");
  EXPECT_EQ(cell->iconImageView().frame(), (ui::Rect{20.75, 13, 18.5, 20}));
  // Thumbnails are stored without an extension: the picture is known by its bytes.
  auto thumb = TpFileManager::manager()->getThumbPathForFullPath(image->mFullLocalPath());
  ASSERT_TRUE(thumb);
  fs::create_directories(fs::path(*thumb).parent_path());
  auto bitmap = media::Bitmap::create(80, 60);
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(media::JpegEncoder::encodeToFile(*bitmap, *thumb), media::ImageError::kNone);
  cell->refresh();
  // Stock icons carry a name and a picture decoded from a file has none, which tells the two
  // apart.
  EXPECT_TRUE(cell->iconImageView().image()->name().empty()) << "a decoded picture";
  EXPECT_EQ(cell->iconImageView().frame(), (ui::Rect{2, 1, 58, 55}));
  // The path came from TpFileManager::manager(), not the fixture's store, so the test removes the
  // thumbnail itself rather than count on TearDown.
  fs::remove(*thumb);
}

TEST_F(TransferRowTest, EditSlideMovesOnceAndClearsTheMarkOnLeaving) {
  auto cell = Cell::create("id");
  cell->setMFile(TranserFile{addFile("a.txt", TpTaskTypeSend, TpFileStatusDone), false});
  cell->refresh();
  const double x = cell->slidingPanel().frame().x;
  // Entering twice must shift the panel once: to x + 60, not x + 120.
  cell->enterEditingWithAnimation(false);
  cell->enterEditingWithAnimation(true);
  harness->advance(0.5);
  EXPECT_EQ(cell->slidingPanel().frame().x, x + 60);
  EXPECT_EQ(cell->selectButton().alpha(), 1);
  cell->setIsSelected(true);
  cell->exitEditingWithAnimation(true);
  // No harness time has passed since the exit began, so the mark is still there; 0.5 seconds later
  // the slide is over and has cleared it.
  EXPECT_TRUE(cell->getIsSelected()) << "deselected only once the slide ended";
  harness->advance(0.5);
  EXPECT_FALSE(cell->getIsSelected());
  EXPECT_EQ(cell->slidingPanel().frame().x, x);
  EXPECT_EQ(cell->selectButton().alpha(), 0);
}

TEST_F(TransferRowTest, RetrySendsTheFileAgainAndKeepsOneEntry) {
  auto screen = open();
  auto failed = addFile("report.pdf", TpTaskTypeSend, TpFileStatusFailed);
  failed->setMErrorCode(TpFileErrorRejected);
  auto cell = Cell::create("id");
  cell->setInteractionView(screen);
  cell->setMFile(TranserFile{failed, false});
  cell->refresh();
  ASSERT_NE(cell->retryButton(), nullptr);
  cell->retryAction();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].paths, std::vector<std::string>{failed->mFullLocalPath()});
  EXPECT_EQ(sends[0].names, std::vector<std::string>{"report.pdf"});
  auto task = tasks->getTaskInfoWithDevice(peer);
  // The recorder queued a new file for the same path, so a count of 1 with a different object
  // shows that the failed entry was replaced.
  ASSERT_EQ(task->fileCount(), 1u);
  EXPECT_NE(task->mFileList()[0], failed);
  EXPECT_EQ(task->mFileList()[0]->mFullLocalPath(), failed->mFullLocalPath());
}

// The engine sends only files it can read: a retry of a file gone from the disk sends nothing,
// and its failed row stays with its retry button instead of vanishing.
TEST_F(TransferRowTest, RetryOfAFileTheEngineCannotSendKeepsItsFailedRow) {
  auto screen = open();
  auto failed = addFile("report.pdf", TpTaskTypeSend, TpFileStatusFailed);
  failed->setMErrorCode(TpFileErrorStopped);
  // The recorder now notes the request, queues nothing and returns no token, so the failed entry
  // must remain the very same object.
  refuseSends = true;
  auto cell = Cell::create("id");
  cell->setInteractionView(screen);
  cell->setMFile(TranserFile{failed, false});
  cell->refresh();
  cell->retryAction();
  EXPECT_EQ(sends.size(), 1u);
  auto task = tasks->getTaskInfoWithDevice(peer);
  ASSERT_EQ(task->fileCount(), 1u);
  EXPECT_EQ(task->mFileList()[0], failed);
  EXPECT_NE(cell->retryButton(), nullptr);
}

TEST_F(TransferRowTest, RetryOfAFileWithoutATaskDoesNothing) {
  auto screen = open();
  // Built directly and not through addFile(), so the task manager has no task for it; the row
  // still shows its retry button.
  auto orphan = TpFile::initWithLocalPath(makeFile("lost.pdf"), 10, "");
  orphan->setMTaskType(TpTaskTypeSend);
  orphan->failWithError(TpFileErrorTimeout);
  auto cell = Cell::create("id");
  cell->setInteractionView(screen);
  cell->setMFile(TranserFile{orphan, false});
  cell->refresh();
  cell->retryAction();
  EXPECT_TRUE(sends.empty());
  EXPECT_NE(cell->retryButton(), nullptr);
  // A cell that was never given a file must take a retry quietly as well.
  Cell empty("id");
  empty.setInteractionView(screen);
  empty.retryAction();
  EXPECT_TRUE(sends.empty());
}

}  // namespace
}  // namespace tw::testing
