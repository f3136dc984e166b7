/*
 * Checks the history screen, which shows saved transfers batch by batch and deletes them from the
 * database and from the tasks in memory. The plain tests hand rows straight to buildRows and
 * summaryText. The screen tests fill the task manager or the tables, open the screen, and after a
 * deletion look at its rows, at the task in memory or at what saved() reads back. The screen may
 * work on another thread, so settle() waits until it is no longer busy. Making a new manager
 * stands for a new process, with nothing in memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <future>

#include "app/transfer/DeviceHistoryRecordViewController.h"
#include "app/transfer/TransferFixture.h"
#include "common/db/SqliteDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/TaskFileTable.h"
#include "peer/db/TaskTable.h"
#include "rt/Thread.h"
#include "support/Screenshots.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

using History = DeviceHistoryRecordViewController;
using Clock = std::chrono::system_clock;

// A finished file that differs from others by peer, batch and type alone. Tests that must tell
// files apart by path set mFullLocalPath themselves.
TaskTableFileItem fileRow(const std::string& peer, const std::string& group, int type) {
  TaskTableFileItem f;
  f.mPeerId = peer;
  f.mGroupID = group;
  f.mTaskType = type;
  f.mName = "/x";
  f.mStatus = TpFileStatusDone;
  return f;
}

// A row is a run of neighbouring files of one batch, not the whole batch. The order g1 g1 g1 g2 g2
// g1 gives runs of 3, 2 and 1, and Bob, who has no files, adds a fourth row with a count of 0.
TEST(HistoryRows, OneRowPerRunOfABatchPeerByPeer) {
  TaskTableItem alice;
  alice.mPeerId = "aaaaaaaaaaaa";
  alice.mDeviceName = "Alice";
  for (const char* g : {"g1", "g1", "g1", "g2", "g2", "g1"}) {
    // The type follows the batch, 1 for g1 and 2 for g2, so each row's type can be checked against
    // its batch.
    alice.mFileList.push_back(fileRow("aaaaaaaaaaaa", g, g[1] == '1' ? 1 : 2));
  }
  TaskTableItem empty;
  empty.mPeerId = "bbbbbbbbbbbb";
  empty.mDeviceName = "Bob";
  auto rows = History::buildRows({alice, empty});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].mGroupID, "g1");
  EXPECT_EQ(rows[0].mGroupNum, 3);
  EXPECT_EQ(rows[0].mTaskType, 1);
  EXPECT_EQ(rows[1].mGroupID, "g2");
  EXPECT_EQ(rows[1].mGroupNum, 2);
  EXPECT_EQ(rows[1].mTaskType, 2);
  EXPECT_EQ(rows[2].mGroupID, "g1") << "an interleaved batch makes a row of its own";
  EXPECT_EQ(rows[2].mGroupNum, 1);
  EXPECT_EQ(rows[2].peerid, "aaaaaaaaaaaa");
  EXPECT_EQ(rows[3].mDeviceName, "Bob");
  EXPECT_EQ(rows[3].mGroupNum, 0);
  EXPECT_EQ(rows[3].peerid, "bbbbbbbbbbbb") << "a peer without files still has its id";
  // There is no file to take a date from, so the row has none.
  EXPECT_FALSE(rows[3].mDate);
}

// Types 1 and 3 read as sent by this side, 2 and 4 as received. A type outside those four gives an
// empty text.
TEST(HistoryRows, SummariesByDirection) {
  struct Case {
    int type;
    const char* text;
  } cases[] = {{1, "您向他发送了3个文件"},
               {3, "您向他发送了3个文件"},
               {2, "他向您发送了3个文件"},
               {4, "他向您发送了3个文件"},
               {0, ""},
               {9, ""}};
  for (const auto& c : cases) EXPECT_EQ(History::summaryText(c.type, 3), c.text) << c.type;
}

// The zone as a process started in it sees it.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    // The old value is copied because setenv may change the storage getenv points to. An unset TZ
    // stays an empty optional, so the destructor can tell "remove it" from "put it back".
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Runs however the scope is left, a failed ASSERT included. TZ belongs to the whole process, so
  // a zone left behind would shift the dates of later tests.
  ~ZoneScope() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A moment as the engine dates a batch made then: moved by the zone's offset from GMT.
Clock::time_point zoneDate(std::time_t utcSeconds) {
  // For Shanghai tm_gmtoff is 28800, so 1772382600 becomes 1772411400. Read as GMT, that moment
  // shows the local day and time.
  std::tm local{};
  localtime_r(&utcSeconds, &local);
  return Clock::from_time_t(utcSeconds + local.tm_gmtoff);
}

// Adds the steps the history tests share. The helpers that look into the database open a
// connection of their own on the same store, so they see what was written and not what the screen
// holds.
class HistoryScreenTest : public TransferTest {
 protected:
  // The history screen, reading and deleting on `worker` (null: at once, on the main thread),
  // with its rows read.
  std::shared_ptr<History> openHistory() {
    History::Engines e;
    e.store = store;
    e.session = engines();
    // Passed as a function, so the screen gets the thread that is set when it asks, not the one
    // set when the engines were made.
    e.worker = [this] { return worker; };
    auto screen = std::make_shared<History>(e);
    nav->pushViewController(screen, false);
    settle(*screen);
    return screen;
  }
  void settle(History& screen) {
    // Waits for the read or delete to end, then lets the screens come to rest so that the cells
    // match the new rows.
    EXPECT_TRUE(harness->runUntil([&] { return !screen.isBusy(); }, 30));
    harness->settle();
  }
  // Spider.db refuses every delete of a history file row from now on.
  void refuseDeletes() {
    DBSupport support(store);
    auto db = support.createDB();
    // The trigger names the table, so the table has to exist first.
    DBSupport::createTables(db.get(), DBTableTypeTask);
    // A trigger is part of the stored schema, so it binds the screen's own connection too, until
    // acceptDeletes() drops it. RAISE(ABORT) makes the delete statement fail and undoes what that
    // statement had changed.
    ASSERT_EQ(db->execute("CREATE TRIGGER refuse BEFORE DELETE ON TaskFileTable "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
              0);
    DBSupport::CloseDB(db.get());
  }
  void acceptDeletes() {
    DBSupport support(store);
    auto db = support.createDB();
    ASSERT_EQ(db->execute("DROP TRIGGER refuse"), 0);
    DBSupport::CloseDB(db.get());
  }
  rt::Thread* worker = nullptr;
  // With null for the thread the save is finished when the call returns, so a test may read the
  // database right after it.
  void save() { tasks->saveTaskToDatabase(tasks->getTaskInfoWithDevice(peer), nullptr); }
  // One file received today from `from` in batch `group`, saved.
  void saveReceivedToday(const std::shared_ptr<TpPeer>& from, const std::string& group) {
    auto in = TpFile::initWithLocalPath(makeFile("in.txt"), 100, "/in.txt");
    in->setMTaskType(TpTaskTypeReceive);
    in->setMStatus(TpFileStatusDone);
    in->setMGroupID(group);
    in->setMDate(TpFile::getCurrentZoneDate());
    tasks->insertFileList({in}, from);
    tasks->saveTaskToDatabase(tasks->getTaskInfoWithDevice(from), nullptr);
  }
  // A failed read gives an empty list just as an empty database does, so tests that expect entries
  // check the size first.
  std::vector<TaskTableItem> saved() {
    DBSupport support(store);
    auto db = support.createDB();
    DBSupport::createTables(db.get(), DBTableTypeTask);
    return TaskTable::getItems(db.get()).value_or(std::vector<TaskTableItem>{});
  }
  std::vector<std::string> rowTexts() {
    std::vector<std::string> texts;
    auto cells = harness->findAll<ui::TableViewCell>();
    // Cells that exist but are not showing would add texts the user cannot see.
    std::erase_if(cells, [](auto* c) { return !ui::testing::Harness::isShowing(*c); });
    // Views need not be found in the order they appear, so the cells are sorted by their top edge
    // in the window.
    std::sort(cells.begin(), cells.end(), [](auto* a, auto* b) {
      return ui::testing::Harness::windowFrame(*a).y < ui::testing::Harness::windowFrame(*b).y;
    });
    for (auto* cell : cells) {
      auto* summary =
          dynamic_cast<ui::Label*>(cell->contentView().viewWithTag(History::kTagSummary));
      auto* name = dynamic_cast<ui::Label*>(cell->contentView().viewWithTag(History::kTagName));
      if (summary && name) texts.push_back(name->text() + " " + summary->text());
    }
    return texts;
  }
  ui::TableViewCell* rowCell(int row, History& screen) {
    return screen.tableView()->cellForRow({0, row});
  }
};

// The first peer's files run g1 three times, g2 twice and g3 once, and Bob has one in g4, hence
// the counts 3, 2, 1 and 1. The g3 file is a share, which has to read and look like something
// sent.
TEST_F(HistoryScreenTest, ShowsOneRowPerBatchWithItsDirectionAndDay) {
  for (int i = 0; i < 3; ++i)
    addFile("a" + std::to_string(i) + ".jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  for (int i = 0; i < 2; ++i)
    addFile("b" + std::to_string(i) + ".jpg", TpTaskTypeSend, TpFileStatusDone, "g2");
  addFile("c.doc", TpTaskTypeShare, TpFileStatusDone, "g3");
  save();
  auto bob = makePeer("0a0b0c0d0e0f", "Bob的电脑", "127.0.0.4");
  saveReceivedToday(bob, "g4");

  auto screen = openHistory();
  EXPECT_EQ(screen->getTitleLayerTitleLabel()->text(), "历史记录");
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{
                            "Alice的手机 您向他发送了3个文件", "Alice的手机 您向他发送了2个文件",
                            "Alice的手机 您向他发送了1个文件", "Bob的电脑 他向您发送了1个文件"}));
  auto icon = [&](int row) {
    return dynamic_cast<ui::ImageView*>(
               rowCell(row, *screen)->contentView().viewWithTag(History::kTagIcon))
        ->image()
        ->name();
  };
  EXPECT_EQ(icon(0), "tr_message_out");
  EXPECT_EQ(icon(2), "tr_message_out") << "a share goes out";
  EXPECT_EQ(icon(3), "tr_message_in");
  auto* date =
      dynamic_cast<ui::Label*>(rowCell(0, *screen)->contentView().viewWithTag(History::kTagDate));
  EXPECT_EQ(date->text(), History::dateText(TpFile::getCurrentZoneDate()));
  harness->png(support::screenshotPath("transfer-history"));
}

// A line break would split the row's single line, and U+202E reverses the text after it. Each is
// shown as one U+FFFD, so the other characters of the name keep their places.
TEST_F(HistoryScreenTest, PeerNamesShowWithoutLineBreaksOrDirectionOverrides) {
  auto bob = makePeer("0a0b0c0d0e0f", "Bob\n的\u202E电脑", "127.0.0.4");
  saveReceivedToday(bob, "g1");
  openHistory();
  EXPECT_EQ(rowTexts(), (std::vector<std::string>{"Bob\uFFFD的\uFFFD电脑 他向您发送了1个文件"}));
}

TEST_F(HistoryScreenTest, DatesShowTheBatchsLocalDay) {
  // 2026-03-01 16:30 UTC: 00:30 on the 2nd in Shanghai, 11:30 on the 1st in New York.
  const std::time_t moment = 1772382600;
  struct Case {
    const char* zone;
    const char* day;
  } cases[] = {
      {"Asia/Shanghai", "2026-03-02"}, {"America/New_York", "2026-03-01"}, {"UTC", "2026-03-01"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneScope zone(c.zone);
    // The zone's name serves as the batch id, so each pass makes a row of its own.
    auto f =
        addFile(std::string("z-") + c.zone[0] + ".txt", TpTaskTypeSend, TpFileStatusDone, c.zone);
    // In Shanghai 16:30 plus 8 hours passes midnight and the day becomes the 2nd; New York's 5
    // hours back leave it on the 1st.
    f->setMDate(zoneDate(moment));
    save();  // through the database's text form and back
    auto rows = History::buildRows(saved());
    ASSERT_FALSE(rows.empty());
    // Files of earlier passes are still in the peer's task, so this pass's batch is the last row.
    ASSERT_TRUE(rows.back().mDate);
    EXPECT_EQ(History::dateText(*rows.back().mDate), c.day);
  }
}

TEST_F(HistoryScreenTest, ADeletedBatchStaysDeletedAfterTheTaskIsSavedAgainAndReloaded) {
  for (int i = 0; i < 3; ++i)
    addFile("a" + std::to_string(i) + ".jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  auto moving = addFile("b0.jpg", TpTaskTypeSend, TpFileStatusDone, "g2");
  save();
  auto screen = openHistory();
  ASSERT_EQ(screen->rows().size(), 2u);
  // A swipe across the first row uncovers its delete button.
  auto* cell = rowCell(0, *screen);
  ASSERT_NE(cell, nullptr);
  const ui::Rect f = ui::testing::Harness::windowFrame(*cell);
  // Runs 170 points to the left at one height, so the table takes it for a swipe and not for
  // scrolling.
  harness->drag({f.x + 250, f.y + 35}, {f.x + 80, f.y + 35});
  ASSERT_NE(cell->deleteButton(), nullptr);
  ASSERT_TRUE(cell->showingDeleteConfirmation());
  harness->tap(*cell->deleteButton());
  // No wait is needed: this test sets no worker, so the delete is done at once on the main thread.
  ASSERT_EQ(screen->rows().size(), 1u);
  EXPECT_EQ(screen->rows()[0].mGroupID, "g2");
  // The peer's task in memory lost the batch too: the next save (leaving the background, the
  // session screen going, the end of the process) writes what is left.
  auto task = tasks->getTaskInfoWithDevice(peer);
  ASSERT_NE(task, nullptr);
  // Shared pointers compare by address, so the file left must be the very object the task held
  // before.
  EXPECT_EQ(task->mFileList(), std::vector<std::shared_ptr<TpFile>>{moving});
  save();
  makeManager();  // a new process
  // Takes the old screen away, so the next one reads the database afresh.
  nav->popViewController(false);
  auto again = openHistory();
  ASSERT_EQ(again->rows().size(), 1u);
  EXPECT_EQ(again->rows()[0].mGroupID, "g2");
  EXPECT_EQ(again->rows()[0].mGroupNum, 1);
}

// The session screen saves on the engine's worker; a save of its still queued there when the
// row is deleted does not bring the batch back.
TEST_F(HistoryScreenTest, ADeletedBatchStaysDeletedOverASaveQueuedBeforeTheDelete) {
  addFile("a.jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  addFile("b.jpg", TpTaskTypeSend, TpFileStatusDone, "g2");
  save();
  rt::Thread worker("db");
  worker.start();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Holds the thread until the gate opens, so the save queued next cannot run before the delete. A
  // shared_future can be copied, and so can the function that holds it.
  worker.loop()->post([gate] { gate.wait(); });
  ASSERT_EQ(tasks->saveTaskToDatabase(tasks->getTaskInfoWithDevice(peer), &worker), 0);

  auto screen = openHistory();
  ASSERT_EQ(screen->rows().size(), 2u);
  // The local worker hides the fixture's member of that name, which stays null. The screen
  // therefore deletes at once, while the save still waits on the other thread.
  screen->deleteRow(0);
  release.set_value();
  std::promise<void> drained;
  // Posted after the save, so once this has run, the save has had its turn too.
  worker.loop()->post([&drained] { drained.set_value(); });
  drained.get_future().wait();

  makeManager();  // a new process
  nav->popViewController(false);
  auto again = openHistory();
  ASSERT_EQ(again->rows().size(), 1u);
  EXPECT_EQ(again->rows()[0].mGroupID, "g2");
}

// Three rows come up: Alice's g1, then Bob's finished gb and his moving gc. They are deleted from
// the top, so row 0 is a different batch each time. Whether the task leaves memory depends on a
// file in it still moving.
TEST_F(HistoryScreenTest, DeletingAPeersOnlyBatchForgetsThePeerAndItsFinishedTask) {
  addFile("a.jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  save();
  auto bob = makePeer("0a0b0c0d0e0f", "Bob", "127.0.0.4");
  auto done = TpFile::initWithLocalPath(makeFile("b.txt"), 10, "/b.txt");
  done->setMTaskType(TpTaskTypeSend);
  done->setMStatus(TpFileStatusDone);
  done->setMGroupID("gb");
  auto running = TpFile::initWithLocalPath(makeFile("c.txt"), 10, "/c.txt");
  running->setMTaskType(TpTaskTypeReceive);
  running->setMStatus(TpFileStatusTransferring);
  running->setMGroupID("gc");
  tasks->insertFileList({done, running}, bob);
  tasks->saveTaskToDatabase(tasks->getTaskInfoWithDevice(bob), nullptr);

  auto screen = openHistory();
  ASSERT_EQ(screen->rows().size(), 3u);
  harness->tap(*screen->editButton());
  EXPECT_EQ(screen->editLabel()->text(), "完成");
  EXPECT_TRUE(screen->tableView()->isEditing());
  harness->advance(0.5);
  harness->png(support::screenshotPath("transfer-history-edit"));
  // The row's delete control uncovers its delete button.
  auto* first = rowCell(0, *screen);
  ASSERT_TRUE(first->showsDeleteControl());
  const ui::Rect frame = ui::testing::Harness::windowFrame(*first);
  const ui::Rect control = first->deleteControlRect();
  // The control's rectangle is relative to its cell, so the cell's place in the window is added,
  // and 11 points more to land within it.
  harness->tapAt({frame.x + control.x + 11, frame.y + control.y + 11});
  harness->settle();
  ASSERT_TRUE(first->showingDeleteConfirmation());
  harness->tap(*first->deleteButton());
  harness->settle();
  EXPECT_EQ(tasks->getTaskInfoWithDevice(peer), nullptr) << "its finished task left memory";
  auto left = saved();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].mPeerId, "0a0b0c0d0e0f");
  // Bob's finished batch goes; the batch still moving keeps the task and the peer.
  screen->deleteRow(0);
  auto bobTask = tasks->getTaskInfoWithDevice(bob);
  ASSERT_NE(bobTask, nullptr);
  EXPECT_EQ(bobTask->mFileList(), std::vector<std::shared_ptr<TpFile>>{running});
  // This is the moving batch. Its record leaves the database, but the task stays in memory with
  // its file on the way.
  screen->deleteRow(0);
  EXPECT_TRUE(saved().empty());
  EXPECT_NE(tasks->getTaskInfoWithDevice(bob), nullptr) << "a task still moving stays";
  harness->tap(*screen->editButton());
  EXPECT_EQ(screen->editLabel()->text(), "编辑");
  EXPECT_FALSE(screen->tableView()->isEditing());
}

// The entries go straight into the table, past the task manager, to get a peer with no files at
// all. Neither Bob's row nor Carol's file has a batch id, so the delete has to go by the peer's id
// or it would reach her file as well.
TEST_F(HistoryScreenTest, APeerEntryWithoutFilesIsDeletedByItsOwnId) {
  DBSupport support(store);
  auto db = support.createDB();
  DBSupport::createTables(db.get(), DBTableTypeTask);
  TaskTableItem bare;
  bare.mPeerId = "0a0b0c0d0e0f";
  bare.mDeviceName = "Bob";
  ASSERT_EQ(TaskTable::insertItem(bare, db.get()), 0);
  TaskTableItem other;
  other.mPeerId = "0f0f0f0f0f0f";
  other.mDeviceName = "Carol";
  other.mFileList.push_back(fileRow("0f0f0f0f0f0f", "", 1));  // an old row without a batch id
  ASSERT_EQ(TaskTable::insertItem(other, db.get()), 0);
  DBSupport::CloseDB(db.get());

  auto screen = openHistory();
  ASSERT_EQ(screen->rows().size(), 2u);
  // The space is the one rowTexts() puts between the name and the summary, which is empty for a
  // peer without files.
  EXPECT_EQ(rowTexts()[0], "Bob ");
  screen->deleteRow(0);
  auto left = saved();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].mPeerId, "0f0f0f0f0f0f");
  EXPECT_EQ(left[0].mFileList.size(), 1u) << "another peer's files stay";
}

// Saved by an older version: files without a batch id. Their row goes with its own files only.
TEST_F(HistoryScreenTest, ARowWithoutABatchIdIsDeletedByItsFiles) {
  DBSupport support(store);
  auto db = support.createDB();
  DBSupport::createTables(db.get(), DBTableTypeTask);
  TaskTableItem old;
  old.mPeerId = "0f0f0f0f0f0f";
  old.mDeviceName = "Carol";
  // These two follow each other with the same empty batch id and so make one row of 2. The g9 file
  // makes the second row and Dave's file the third.
  for (const char* path : {"/a.jpg", "/b.jpg"}) {
    auto f = fileRow("0f0f0f0f0f0f", "", 1);
    f.mFullLocalPath = path;
    old.mFileList.push_back(f);
  }
  auto batch = fileRow("0f0f0f0f0f0f", "g9", 1);
  batch.mFullLocalPath = "/c.jpg";
  old.mFileList.push_back(batch);
  ASSERT_EQ(TaskTable::insertItem(old, db.get()), 0);
  TaskTableItem other;
  other.mPeerId = "0e0e0e0e0e0e";
  other.mDeviceName = "Dave";
  auto theirs = fileRow("0e0e0e0e0e0e", "", 1);
  // Same path and same empty batch id as Carol's first file, so the peer id is what tells the two
  // apart.
  theirs.mFullLocalPath = "/a.jpg";
  other.mFileList.push_back(theirs);
  ASSERT_EQ(TaskTable::insertItem(other, db.get()), 0);
  DBSupport::CloseDB(db.get());

  auto screen = openHistory();
  ASSERT_EQ(screen->rows().size(), 3u);
  ASSERT_EQ(screen->rows()[0].mGroupNum, 2);
  screen->deleteRow(0);
  settle(*screen);
  ASSERT_EQ(screen->rows().size(), 2u);
  auto left = saved();
  ASSERT_EQ(left.size(), 2u);
  ASSERT_EQ(left[0].mFileList.size(), 1u) << "only the row's files went";
  EXPECT_EQ(left[0].mFileList[0].mGroupID, "g9");
  ASSERT_EQ(left[1].mFileList.size(), 1u) << "another peer's file of the same path stays";
  makeManager();  // a new process
  nav->popViewController(false);
  EXPECT_EQ(openHistory()->rows().size(), 2u) << "the delete stuck";
}

// The worker reads and deletes; a failed delete keeps its row and says so.
TEST_F(HistoryScreenTest, AFailedDeleteKeepsTheRowAndSaysSo) {
  addFile("a.jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  addFile("b.jpg", TpTaskTypeSend, TpFileStatusDone, "g2");
  save();
  rt::Thread db("history-db");
  db.start();
  worker = &db;
  auto screen = openHistory();
  ASSERT_EQ(screen->rows().size(), 2u);
  // Set after the rows have been read, so the failure falls on the deletion and not on opening the
  // screen.
  refuseDeletes();
  screen->deleteRow(0);
  // With a worker the delete is under way, not done, when deleteRow() returns; the rows are
  // settled when its answer comes back.
  EXPECT_TRUE(screen->isBusy());
  settle(*screen);
  EXPECT_EQ(screen->rows().size(), 2u) << "the row stays";
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), History::kDeleteFailedMessage);
  harness->answerAlert(0);
  ASSERT_EQ(saved().at(0).mFileList.size(), 2u);
  auto task = tasks->getTaskInfoWithDevice(peer);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->fileCount(), 2u) << "the task in memory keeps the batch too";
  acceptDeletes();
  // Writes the task from memory again. Had the failed delete already taken the batch out of the
  // task, this save would lose it from the database.
  save();
  EXPECT_EQ(saved().at(0).mFileList.size(), 2u) << "so a later save keeps it";

  // The same delete again, now accepted: a failure leaves the row ready for another try.
  screen->deleteRow(0);
  settle(*screen);
  EXPECT_EQ(harness->alert(), nullptr);
  ASSERT_EQ(screen->rows().size(), 1u);
  EXPECT_EQ(screen->rows()[0].mGroupID, "g2");
  EXPECT_EQ(saved().at(0).mFileList.size(), 1u);
}

// While the worker is held, the screen shows and answers; the rows come when it is free.
TEST_F(HistoryScreenTest, TheRowsAreReadOffTheMainThread) {
  addFile("a.jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  save();
  rt::Thread db("history-db");
  db.start();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Holds the database thread, so the read that the screen asks for cannot start before the
  // release.
  db.loop()->post([gate] { gate.wait(); });
  worker = &db;
  // Built by hand because openHistory() waits for the rows, which cannot come while the gate is
  // shut.
  History::Engines e;
  e.store = store;
  e.session = engines();
  e.worker = [this] { return worker; };
  auto screen = std::make_shared<History>(e);
  nav->pushViewController(screen, false);
  harness->settle();
  EXPECT_EQ(nav->topViewController(), screen.get());
  // Getting here with the worker blocked already shows that the main thread did not wait for the
  // read.
  EXPECT_TRUE(screen->isBusy());
  EXPECT_TRUE(screen->rows().empty());
  release.set_value();
  settle(*screen);
  ASSERT_EQ(screen->rows().size(), 1u);
  EXPECT_EQ(rowTexts(), std::vector<std::string>{"Alice的手机 您向他发送了1个文件"});
}

// The tapped row is batch g2, yet the session screen holds both files: it loads all that is saved
// for the peer, not the one batch.
TEST_F(HistoryScreenTest, ARowOpensThePeersSessionScreenWithItsSavedFiles) {
  addFile("a.jpg", TpTaskTypeSend, TpFileStatusDone, "g1");
  addFile("b.jpg", TpTaskTypeReceive, TpFileStatusDone, "g2");
  save();
  makeManager();  // a new process: nothing in memory, the peer is not nearby
  auto screen = openHistory();
  harness->tap(*rowCell(1, *screen));
  harness->advance(0.5);
  auto* session = dynamic_cast<TransferDevInteractionViewController*>(nav->topViewController());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->getTitleLayerTitleLabel()->text(), "Alice的手机");
  // With no nearby device to take, the screen still gets one that carries the saved peer id and
  // the Wi-Fi type.
  EXPECT_EQ(session->targetDevice()->getPeerId(), peer->mPeerId);
  EXPECT_EQ(session->targetDevice()->getDeviceType(), TpDevice::TpDeviceTypeWifi);
  ASSERT_NE(session->taskInfo(), nullptr);
  EXPECT_EQ(session->taskInfo()->fileCount(), 2u);
}

}  // namespace
}  // namespace tw::testing
