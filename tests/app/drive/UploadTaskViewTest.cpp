/*
 * Drives the upload list screen inside the running shell by taps, and checks its rows, titles and
 * selection. The screen gets a queue over fake tasks instead of the app's own, so a test sets the
 * progress and outcome of each upload. Items are usually queued first and the screen opened
 * afterwards. What the screen would send or ask of the tab bar is recorded in the fixture, and the
 * steps that matter visually also save a screenshot.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/drive/FakeUploadTasks.h"
#include "app/drive/UploadManager.h"
#include "app/drive/UploadTaskView.h"
#include "app/shell/BPSystem.h"
#include "app/shell/ShellFixture.h"
#include "rt/NotificationCenter.h"
#include "support/Screenshots.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

class UploadTaskViewTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The boot status and the network state are set before launch() so that the shell starts with
    // them.
    BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
    host->status = internet->status = NetStatusWiFi;
    launch();
    queue = std::make_shared<UploadManager>(tasks.engines());
  }
  void TearDown() override {
    // The screen was given the queue, so it goes first, and both are gone before the shell is
    // taken down.
    list.reset();
    queue.reset();
    ShellTest::TearDown();
  }

  // Kept out of SetUp so that a test can fill or replace the queue before the screen reads it. The
  // half second on the clock lets the pushed screen come to rest.
  void open() {
    UploadTaskView::Engines e;
    e.queue = queue;
    e.sendLocalFiles = [this](std::vector<std::string> paths) { sent.push_back(paths); };
    list = std::make_shared<UploadTaskView>(e);
    list->setTabBarHidden = [this](bool hidden) { tabBarHidden.push_back(hidden); };
    app->navigationController()->pushViewController(list, false);
    harness->advance(0.5);
  }

  // Queues one item per call, so the first three take the slots in the order they are added. No
  // file is created on disk.
  std::shared_ptr<UploadInfo> add(const std::string& name, uint64_t size) {
    auto info = std::make_shared<UploadInfo>();
    info->mLocalPath = (folder / name).string();
    info->mCloudPath = "/手机相册/" + name;
    info->mFileSize = size;
    queue->uploadFileWithInfo({info});
    return info;
  }

  // Gives null when the table has no upload cell at that index. The table may swap its cells when
  // it reloads, so tests ask again instead of keeping the pointer.
  UploadListCell* row(int index) {
    return dynamic_cast<UploadListCell*>(list->tableView()->cellForRow({0, index}));
  }

  FakeUploadTasks tasks;
  std::shared_ptr<UploadManager> queue;
  std::shared_ptr<UploadTaskView> list;
  std::vector<std::vector<std::string>> sent;
  std::vector<bool> tabBarHidden;
};

TEST_F(UploadTaskViewTest, AnEmptyQueueShowsTheNoTaskTextAndADisabledSelectAll) {
  open();
  EXPECT_NE(harness->label("上传列表"), nullptr);
  auto* tip = harness->label("暂无上传任务");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(harness->isShowing(*tip));
  EXPECT_FALSE(list->selectAllButton()->isEnabled());
  harness->png(support::screenshotPath("drive-upload-list-empty"));
}

TEST_F(UploadTaskViewTest, RowsFollowTheQueueTicksToTheirOutcome) {
  auto a = add("IMG_0001.jpg", 10000000);
  auto b = add("IMG_0002.jpg", 2048);
  auto c = add("IMG_0003.jpg", 4096);
  auto d = add("IMG_0004.jpg", 1000);  // waits: three slots
  open();
  EXPECT_TRUE(list->noTaskTipLabel()->isHidden());
  ASSERT_NE(row(3), nullptr);
  EXPECT_EQ(row(0)->timeLabel()->text(), "正在上传");
  EXPECT_EQ(row(3)->waitView()->text(), "准备上传");
  // Item a has 500,000 bytes left at 25,000 a second, which is 20 s. Item c reports a speed of 0
  // and so gets the fixed ten seconds.
  tasks.progress(a->mTaskID, 95, 10000000, 25000);
  tasks.progress(b->mTaskID, 100, 2048, 25000);
  tasks.progress(c->mTaskID, 10, 4096, 0);
  // The extra tenth carries the clock safely past the tick.
  harness->advance(UploadManager::kTickInterval + 0.1);
  EXPECT_EQ(row(0)->timeLabel()->text(), "剩余 00:20");
  EXPECT_EQ(row(0)->sizeLabel()->text(), "9.0MB/9.5MB");
  EXPECT_EQ(row(1)->timeLabel()->text(), "即将完成");
  EXPECT_EQ(row(2)->timeLabel()->text(), "剩余 00:10");
  harness->png(support::screenshotPath("drive-upload-list-running"));
  // The task ids are read before the ends, because an item gives up its id when its task ends.
  tasks.end(b->mTaskID, 0);
  tasks.end(c->mTaskID, 507);
  harness->settle();
  EXPECT_EQ(row(1)->timeLabel()->text(), "上传成功");
  EXPECT_EQ(row(2)->timeLabel()->text(), "空间不足");
  // The fourth item started when b had sent its whole body, if not earlier than both ends.
  EXPECT_EQ(d->mUploadStatus, UploadStatusUploading);
  harness->png(support::screenshotPath("drive-upload-list-outcomes"));
}

TEST_F(UploadTaskViewTest, EditModeSelectionCountsAndSelectAllTitles) {
  for (int i = 0; i < 3; ++i) add("f" + std::to_string(i) + ".txt", 100);
  open();
  ASSERT_TRUE(harness->tap(*list->rightUpButton()));
  EXPECT_TRUE(list->isEditMode());
  EXPECT_EQ(list->rightUpButton()->currentTitle(), "取消");
  EXPECT_TRUE(harness->isShowing(*list->bottomView()));
  // Each call is recorded, so one entry also shows that the tab bar was hidden once and not
  // repeatedly.
  EXPECT_EQ(tabBarHidden, std::vector<bool>{true});
  EXPECT_FALSE(list->deleteButton()->isEnabled());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(harness->tap(*row(i)->selectButton()));
    harness->settle();
  }
  EXPECT_EQ(list->selectedCount(), 3);
  EXPECT_EQ(list->selectAllButton()->currentTitle(), "取消全选");
  EXPECT_EQ(list->deleteButton()->currentTitle(), "删除(3)");
  EXPECT_EQ(list->sendButton()->currentTitle(), "发送(3)");
  // Lets the rows finish sliding aside before the screenshot.
  harness->advance(UploadListCell::kSlideSeconds);
  harness->png(support::screenshotPath("drive-upload-list-edit"));
  // Dropping one of three rows makes the selection partial, so the title offers to select all
  // again. The next tap then adds the missing row, and the one after it clears all three.
  ASSERT_TRUE(harness->tap(*row(1)->selectButton()));
  EXPECT_EQ(list->selectAllButton()->currentTitle(), "全选");
  EXPECT_EQ(list->deleteButton()->currentTitle(), "删除(2)");
  ASSERT_TRUE(harness->tap(*list->selectAllButton()));
  harness->settle();
  EXPECT_EQ(list->selectedCount(), 3);
  EXPECT_TRUE(row(1)->isBoxSelected());
  ASSERT_TRUE(harness->tap(*list->selectAllButton()));
  harness->settle();
  EXPECT_EQ(list->selectedCount(), 0);
  EXPECT_FALSE(list->sendButton()->isEnabled());
  // With nothing selected the title loses its number instead of showing a zero.
  EXPECT_EQ(list->sendButton()->currentTitle(), "发送");

  ASSERT_TRUE(harness->tap(*list->rightUpButton()));
  harness->settle();
  EXPECT_FALSE(list->isEditMode());
  EXPECT_EQ(list->rightUpButton()->currentTitle(), "操作");
  EXPECT_TRUE(list->bottomView()->isHidden());
  EXPECT_EQ(tabBarHidden, (std::vector<bool>{true, false}));
  EXPECT_TRUE(row(0)->selectButton()->isHidden());
}

TEST_F(UploadTaskViewTest, DeleteAsksFirstAndOnlyTheFirstButtonDeletes) {
  auto a = add("a.jpg", 100);
  auto b = add("b.jpg", 100);
  auto c = add("c.jpg", 100);
  open();
  harness->tap(*list->rightUpButton());
  harness->tap(*row(0)->selectButton());
  harness->tap(*row(2)->selectButton());
  ASSERT_TRUE(harness->tap(*list->deleteButton()));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "删除选中图片");
  EXPECT_EQ(harness->alert()->buttonTitles(), (std::vector<std::string>{"确定", "取消"}));
  // Button 1 is the cancelling one here. The selection has to survive it, as the second delete
  // below taps no rows again.
  ASSERT_TRUE(harness->answerAlert(1));
  harness->settle();
  EXPECT_EQ(queue->getUPloadList().size(), 3u) << "取消 keeps every row";
  EXPECT_EQ(list->selectedCount(), 2) << "and the selection";

  ASSERT_TRUE(harness->tap(*list->deleteButton()));
  ASSERT_TRUE(harness->answerAlert(0));
  harness->settle();
  ASSERT_EQ(queue->getUPloadList().size(), 1u);
  EXPECT_EQ(queue->getUPloadList()[0], b);
  EXPECT_EQ(list->taskList().size(), 1u);
  EXPECT_EQ(list->selectedCount(), 0);
  EXPECT_FALSE(list->deleteButton()->isEnabled());
  EXPECT_EQ(list->deleteButton()->currentTitle(), "删除");
  // The id is looked up by path in the fakes, which keep their record of started tasks after the
  // item has left the queue.
  EXPECT_TRUE(tasks.tasks[tasks.startedFor(a->mLocalPath).at(0)].stopped);
  EXPECT_TRUE(tasks.tasks[tasks.startedFor(c->mLocalPath).at(0)].stopped);
  // The remaining item moves up to row 0, so the table must have reloaded with the shorter list.
  EXPECT_EQ(row(0)->uploadInfo(), b);
}

TEST_F(UploadTaskViewTest, SendHandsTheSelectedWrittenFilesInRowOrder) {
  auto preparing = std::make_shared<UploadInfo>();
  preparing->mLocalPath = (folder / "shot.jpg").string();
  // A shot whose JPEG is still being written: the writer waits for the test.
  std::promise<void> release;
  auto engines = tasks.engines();
  // The shared future keeps the lambda copyable, which a plain future would not. The writer
  // returns false, so the shot fails after its release.
  engines.writeJpeg = [gate = release.get_future().share()](const media::Bitmap&,
                                                            const std::string&) {
    gate.wait();
    return false;
  };
  queue = std::make_shared<UploadManager>(engines);
  add("one.jpg", 100);
  add("two.jpg", 100);
  queue->uploadFileWithImage(ui::Image::named("upload_default_pic"), preparing);
  add("three.jpg", 100);
  open();
  harness->tap(*list->rightUpButton());
  // Tapped from the bottom up to show that the order of taps does not matter. Row 2 is the shot
  // still being written, so it is left out and the first and last files are sent.
  harness->tap(*row(3)->selectButton());
  harness->tap(*row(2)->selectButton());
  harness->tap(*row(0)->selectButton());
  ASSERT_TRUE(harness->tap(*list->sendButton()));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{(folder / "one.jpg").string(),
                                               (folder / "three.jpg").string()}));
  EXPECT_TRUE(list->isEditMode()) << "edit mode stays on";
  release.set_value();
  // Waits for the writer's result to be taken in while the queue and the loop still exist.
  harness->runUntil([&] { return preparing->mUploadStatus != UploadStatusPreparing; });
}

TEST_F(UploadTaskViewTest, TheUpdateNotificationRefreshesAndEndsWithTheScreen) {
  // Other parts of the shell may watch the same notification, so the count is compared with its
  // starting value and not with zero.
  const size_t before =
      rt::NotificationCenter::defaultCenter().observerCount(UploadTaskView::kUpdateNotification);
  open();
  EXPECT_TRUE(harness->isShowing(*list->noTaskTipLabel()));
  add("late.jpg", 100);
  rt::NotificationCenter::defaultCenter().post(UploadTaskView::kUpdateNotification);
  harness->settle();
  EXPECT_EQ(list->taskList().size(), 1u);
  EXPECT_TRUE(list->noTaskTipLabel()->isHidden());
  app->navigationController()->popViewController(false);
  harness->settle();
  std::weak_ptr<UploadTaskView> gone = list;
  // Drops the fixture's own reference after the pop. The screen must then be gone, which shows
  // that neither the notification centre nor a callback keeps it alive.
  list.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(
      rt::NotificationCenter::defaultCenter().observerCount(UploadTaskView::kUpdateNotification),
      before);
  // Posting once more checks that nothing still tries to reach the destroyed screen.
  rt::NotificationCenter::defaultCenter().post(UploadTaskView::kUpdateNotification);
}

}  // namespace
}  // namespace tw::testing
