/*
 * Tests the upload queue over fake cloud tasks: a test reports progress or an end to the fakes,
 * moves the manual clock, and reads the item statuses and the number of slots in use. An item goes
 * from Waiting to Uploading when one of three slots is free, and gives the slot back once, either
 * when its body is fully sent or when its task ends. Camera shots come before that as Preparing
 * items, and a second fixture holds their JPEG writer at a gate so that each test decides when the
 * file gets written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/drive/UploadManager.h"
#include "app/drive/UploadQueueFixture.h"
#include "common/tw_common.h"
#include "media/JpegEncoder.h"

namespace tw::testing {
namespace {

// Typed int32_t, like the values from statuses() and the fakes, so that lists and pairs built from
// them compare directly.
constexpr int32_t W = UploadStatusWaiting, U = UploadStatusUploading, F = UploadStatusFailed,
                  D = UploadStatusFinished, P = UploadStatusPreparing;

// The slot count is followed through both ways of freeing. Item a gives its slot to d on reaching
// 100%, so its end later starts nothing and e keeps waiting. Item b still holds a slot when it
// fails, so its end starts e at once, without a tick.
TEST_F(UploadQueueTest, ThreeSendAtOnceAndAChecking100PercentItemFreesItsSlot) {
  auto items = queueItems({"a", "b", "c", "d", "e"});
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U, U, W, W}));
  EXPECT_EQ(queue->runningCount(), 3);
  EXPECT_EQ(fakes.tasks.size(), 3u);
  const uint32_t a = fakes.startedFor("a")[0];

  // Each step: what happens, then the statuses and the slots in use.
  fakes.progress(a, 60);
  tick();
  EXPECT_EQ(items[0]->mProgress, 60.0f);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U, U, W, W}));
  fakes.progress(a, 100);
  tick();
  EXPECT_TRUE(items[0]->mISCHECKING);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U, U, U, W})) << "d takes a's slot";
  EXPECT_EQ(queue->runningCount(), 3);
  tick();
  EXPECT_EQ(queue->runningCount(), 3) << "a checking item frees its slot once";
  fakes.end(a, 0);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{D, U, U, U, W}));
  EXPECT_EQ(queue->runningCount(), 3) << "the end of a checking item frees no second slot";
  EXPECT_FALSE(items[0]->mISCHECKING);
  EXPECT_EQ(items[0]->mTaskID, -1);
  fakes.end(fakes.startedFor("b")[0], 507);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{D, F, U, U, U}));
  EXPECT_EQ(items[1]->mfailedReason, 507);
  EXPECT_EQ(queue->runningCount(), 3);
}

// A body sent whole frees its slot within a twentieth of a second, without waiting for the
// progress tick, so small files do not go three per tick; the observers still hear only the tick.
TEST_F(UploadQueueTest, ASentBodyFreesItsSlotBeforeTheNextTick) {
  auto items = queueItems({"a", "b", "c", "d"});
  // Items hold their observers weakly, so the test has to keep the recorder alive itself.
  auto photo = std::make_shared<RecordingPhoto>();
  items[0]->observer = photo;
  fakes.progress(fakes.startedFor("a")[0], 100);
  harness->advance(UploadManager::kSlotCheckInterval);
  EXPECT_TRUE(items[0]->mISCHECKING);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U, U, U})) << "d takes a's slot";
  EXPECT_EQ(queue->runningCount(), 3);
  EXPECT_TRUE(photo->heard.empty()) << "nothing told before the tick";
  tick();
  EXPECT_EQ(queue->runningCount(), 3) << "the tick frees no second slot for a";
  EXPECT_EQ(photo->heard.size(), 1u);
}

TEST_F(UploadQueueTest, FinishedTasksLeaveTheCloudClientsQueueAfterTheirReport) {
  queueItems({"a", "b"});
  const uint32_t a = fakes.startedFor("a")[0], b = fakes.startedFor("b")[0];
  fakes.end(a, 0);
  EXPECT_TRUE(fakes.stops.empty()) << "not from inside the task's own report";
  // The stop is put off to the main loop, because the task is still in the middle of reporting
  // when the queue hears of its end.
  harness->settle();
  EXPECT_EQ(fakes.stops, std::vector<uint32_t>{a});
  fakes.end(b, 509);
  harness->settle();
  EXPECT_EQ(fakes.stops, (std::vector<uint32_t>{a, b})) << "failed ones too";
}

TEST_F(UploadQueueTest, TheTickTellsPhotoAndRowAndTakesTheSizeOfTheTask) {
  auto items = queueItems({"a"});
  auto photo = std::make_shared<RecordingPhoto>();
  auto row = std::make_shared<RecordingRow>();
  items[0]->observer = photo;
  items[0]->uploadListObserver = row;
  const uint32_t a = fakes.startedFor("a")[0];
  // The item was queued without a size; 5000 is the size the task reports and 700 its speed.
  fakes.progress(a, 40, 5000, 700);
  tick();
  EXPECT_EQ(items[0]->mFileSize, 5000u);
  ASSERT_EQ(photo->heard.size(), 1u);
  EXPECT_EQ(photo->heard[0], std::make_pair(40.0f, U));
  ASSERT_EQ(row->heard.size(), 1u);
  EXPECT_EQ(row->heard[0].speed, 700);
  EXPECT_EQ(row->heard[0].size, 5000u);
  // A task without a record is skipped on that tick.
  fakes.tasks[a].stopped = true;
  tick();
  EXPECT_EQ(photo->heard.size(), 1u);
  // The record is put back so that the task can report its end.
  fakes.tasks[a].stopped = false;
  fakes.end(a, 0);
  ASSERT_EQ(photo->heard.size(), 2u);
  // The end is told at once rather than on a tick, and with 0 percent. A row still shows a full
  // bar, since rowState goes by the Finished status.
  EXPECT_EQ(photo->heard[1], std::make_pair(0.0f, D));
  EXPECT_EQ(row->heard.back().status, D);
  EXPECT_TRUE(items[0]->observer.expired()) << "told and forgotten";
  EXPECT_TRUE(items[0]->uploadListObserver.expired());
  // Nothing is left to follow: the next tick stops the timer.
  tick();
  EXPECT_FALSE(queue->isTimerRunning());
}

TEST_F(UploadQueueTest, UploadIsFinishedWhenNothingWaitsOrUploads) {
  struct Case {
    std::vector<int32_t> statuses;
    bool finished;
  } cases[] = {{{}, true},
               {{D, F, P}, true},
               {{D, UploadStatusPaused}, true},
               {{D, W}, false},
               {{F, U}, false}};
  for (const auto& c : cases) {
    // Clears the items of the case before, which would otherwise count towards this one.
    queue->deleteUploadList();
    auto items = queueItems(std::vector<std::string>(c.statuses.size(), "x"));
    // Statuses are written straight into the items, with no tick afterwards, so the answer depends
    // on the list as it stands and not on the tasks.
    for (size_t k = 0; k < items.size(); ++k) items[k]->mUploadStatus = c.statuses[k];
    EXPECT_EQ(queue->isUploadFinished(), c.finished) << ::testing::PrintToString(c.statuses);
  }
}

TEST_F(UploadQueueTest, StopAllFailsWaitingAndUploadingAndStopsTheirTasks) {
  auto items = queueItems({"a", "b", "c", "d"});
  auto photo = std::make_shared<RecordingPhoto>();
  items[3]->observer = photo;
  const uint32_t a = fakes.startedFor("a")[0];
  queue->stopAllUpload();
  EXPECT_EQ(statuses(), (std::vector<int32_t>{F, F, F, F}));
  EXPECT_EQ(queue->runningCount(), 0);
  // Three stops for four items: d was waiting and had no task. Its photo is told of the failure
  // all the same.
  EXPECT_EQ(fakes.stops.size(), 3u);
  EXPECT_EQ(items[0]->mTaskID, -1);
  EXPECT_FALSE(queue->isTimerRunning());
  ASSERT_EQ(photo->heard.size(), 1u);
  EXPECT_EQ(photo->heard[0], std::make_pair(0.0f, F));
  EXPECT_TRUE(items[3]->observer.expired());
  // A late report of a stopped task changes nothing.
  queue->onUploadCompleted(a, 0);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{F, F, F, F}));
  EXPECT_TRUE(queue->isUploadFinished());
  // A restart of all of them starts three again.
  queue->reStartUploadWithLocalPath(std::nullopt);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U, U, W}));
  EXPECT_EQ(queue->runningCount(), 3);
}

TEST_F(UploadQueueTest, DeleteStopsFreesOnlyUnfreedSlotsAndTellsThePhoto) {
  auto items = queueItems({"a", "b", "same", "same", "e"});
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U, U, W, W}));
  auto photo = std::make_shared<RecordingPhoto>();
  items[2]->observer = photo;
  const uint32_t a = fakes.startedFor("a")[0];
  fakes.progress(a, 100);
  tick();  // a checks; the second "same" takes its slot
  EXPECT_EQ(queue->runningCount(), 3);

  queue->deleteDownloadWithLocalPath({"a"});  // checking: stopped, but no slot to free
  EXPECT_EQ(fakes.stops, std::vector<uint32_t>{a});
  EXPECT_EQ(queue->runningCount(), 3);
  // Before this call b and both "same" items hold the three slots. Deleting the pair frees two,
  // and e takes one of them, which leaves b and e running.
  queue->deleteDownloadWithLocalPath({"same"});  // two running items of one path
  EXPECT_EQ(queue->getUPloadList().size(), 2u);
  EXPECT_EQ(statuses(), (std::vector<int32_t>{U, U}));
  EXPECT_EQ(queue->runningCount(), 2);
  EXPECT_EQ(items[2]->mUploadStatus, UploadStatusDeleted);
  ASSERT_FALSE(photo->heard.empty());
  EXPECT_EQ(photo->heard.back(), std::make_pair(0.0f, int32_t(UploadStatusDeleted)));
  EXPECT_FALSE(items[2]->observer.expired()) << "told, not forgotten";

  fakes.end(fakes.startedFor("b")[0], 0);
  // The stop that follows b's own end waits for the main loop, which does not run here, so a
  // change in this number could come from the delete alone.
  const size_t stops = fakes.stops.size();
  queue->deleteDownloadWithLocalPath({"b"});  // finished: it only leaves the list
  EXPECT_EQ(fakes.stops.size(), stops);
  EXPECT_EQ(queue->getUPloadList().size(), 1u);
  EXPECT_EQ(queue->runningCount(), 1);
}

// ----- camera shots

ui::ImagePtr picture(uint32_t w, uint32_t h) {
  auto bitmap = media::Bitmap::create(w, h);
  bitmap->fill(200, 30, 30, 255);
  return ui::Image::fromBitmap(std::move(*bitmap));
}

// Adds a real folder and a real JPEG encoder behind a gate. The base SetUp has already built a
// queue, which is replaced by one with the gated writer.
class CameraUploadTest : public UploadQueueTest {
 protected:
  void SetUp() override {
    UploadQueueTest::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("tw-upload-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The writer waits for the test's word before it writes.
    auto e = fakes.engines();
    e.writeJpeg = [this](const media::Bitmap& b, const std::string& path) {
      // Blocks the writer's thread until release() is called. A promise hands out its future once,
      // so a test can let just one shot get this far.
      gate.get_future().wait();
      const bool ok = media::JpegEncoder::encodeToFile(b, path) == media::ImageError::kNone;
      // Set whether or not the encoding worked: it says that the writer is through, not that a
      // file exists.
      written = true;
      return ok;
    };
    queue = std::make_shared<UploadManager>(e);
  }
  void TearDown() override {
    // Opens the gate before anything is torn down, so that no writer stays blocked on it.
    release();
    UploadQueueTest::TearDown();
    std::filesystem::remove_all(folder);
  }
  void release() {
    // Setting a promise twice throws, and TearDown calls this again after tests that have already
    // released.
    if (!released) gate.set_value();
    released = true;
  }
  std::shared_ptr<UploadInfo> shot(const std::string& name) {
    auto i = item((folder / name).string());
    std::ofstream(i->mLocalPath).flush();  // the caller's empty file
    queue->uploadFileWithImage(picture(64, 48), i);
    return i;
  }
  bool waitWritten() {
    // The second look catches a writer that finishes just as runUntil gives up.
    return harness->runUntil([&] { return written.load(); }) || written.load();
  }

  std::filesystem::path folder;
  std::promise<void> gate;
  bool released = false;
  std::atomic<bool> written{false};
};

TEST_F(CameraUploadTest, TheWrittenShotIsAppliedToItsRecordOnTheMainThreadOnly) {
  auto i = shot("cam.jpg");
  auto row = std::make_shared<RecordingRow>();
  i->uploadListObserver = row;
  EXPECT_EQ(i->mUploadStatus, P);
  EXPECT_TRUE(queue->isUploadFinished()) << "a Preparing item does not count";
  release();
  // The writer is done, but the main loop has not run yet: the record is as it was.
  while (!written) std::this_thread::yield();
  // The flag is raised inside the writer, before it returns. The pause gives its thread time for
  // what comes next, so a change made there to the record would be seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(i->mUploadStatus, P);
  EXPECT_TRUE(i->mCid.empty());
  EXPECT_EQ(i->mFileSize, 0u);
  ASSERT_TRUE(harness->runUntil([&] { return i->mUploadStatus != P; }));
  EXPECT_EQ(i->mUploadStatus, U);
  EXPECT_EQ(i->mCid, tw_common::getCidWithFilePath(i->mLocalPath).value_or("?"));
  EXPECT_EQ(i->mCid.size(), 40u);
  EXPECT_EQ(i->mFileSize, std::filesystem::file_size(i->mLocalPath));
  ASSERT_FALSE(row->heard.empty());
  // The row first hears of the item as Waiting, with the size already known, before it takes a
  // slot.
  EXPECT_EQ(row->heard[0].status, W);
  EXPECT_EQ(row->heard[0].size, i->mFileSize);
  EXPECT_EQ(fakes.startedFor(i->mLocalPath).size(), 1u);
}

TEST_F(CameraUploadTest, AShotDeletedWhileItIsWrittenStaysGoneAndSoDoesItsFile) {
  auto i = shot("gone.jpg");
  queue->deleteDownloadWithLocalPath({i->mLocalPath});
  EXPECT_TRUE(queue->getUPloadList().empty());
  release();
  ASSERT_TRUE(waitWritten());
  // Runs the loop for a fixed time so that the writer's result is handled; the deleted item must
  // not come back through it.
  harness->runUntil([] { return false; }, 0.2);
  EXPECT_EQ(i->mUploadStatus, UploadStatusDeleted);
  EXPECT_TRUE(queue->getUPloadList().empty());
  EXPECT_TRUE(fakes.tasks.empty()) << "nothing uploaded";
  EXPECT_FALSE(std::filesystem::exists(i->mLocalPath));
}

TEST_F(CameraUploadTest, StopAllLeavesAShotBeingWrittenWhichThenStarts) {
  queueItems({"a"});
  auto i = shot("later.jpg");
  // The stop fails a and frees its slot but passes over the Preparing shot. Once written, the shot
  // finds a free slot and uploads as if nothing had been stopped.
  queue->stopAllUpload();
  EXPECT_EQ(i->mUploadStatus, P);
  release();
  ASSERT_TRUE(harness->runUntil([&] { return i->mUploadStatus != P; }));
  EXPECT_EQ(i->mUploadStatus, U);
}

TEST_F(CameraUploadTest, AShotThatCannotBeWrittenFailsWithoutTakingASlot) {
  // A plain file stands where the path needs a folder, so the encoder cannot open its output.
  std::ofstream(folder / "plain-file").flush();
  auto i = item((folder / "plain-file" / "x.jpg").string());
  auto row = std::make_shared<RecordingRow>();
  i->uploadListObserver = row;
  queue->uploadFileWithImage(picture(8, 8), i);
  release();
  ASSERT_TRUE(harness->runUntil([&] { return i->mUploadStatus != P; }));
  EXPECT_EQ(i->mUploadStatus, F);
  EXPECT_EQ(queue->runningCount(), 0);
  // One report only: the shot goes straight from Preparing to Failed and is never announced as
  // Waiting.
  ASSERT_EQ(row->heard.size(), 1u);
  EXPECT_EQ(row->heard[0].status, F);
  EXPECT_TRUE(i->uploadListObserver.expired());
  // A missing picture fails the same way.
  auto none = item((folder / "none.jpg").string());
  queue->uploadFileWithImage(nullptr, none);
  ASSERT_TRUE(harness->runUntil([&] { return none->mUploadStatus != P; }));
  EXPECT_EQ(none->mUploadStatus, F);
}

}  // namespace
}  // namespace tw::testing
