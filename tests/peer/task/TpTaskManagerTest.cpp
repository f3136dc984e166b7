/*
 * Checks how TpTaskManager keeps one task per peer, saves and reloads task history in SQLite, and
 * picks local names that are not yet taken. Tests build files and tasks with the helpers of
 * TaskTestBase, act through the manager, then read the result from the objects or, through a
 * separately opened database, from the saved rows. Saves run either at once, with a null thread,
 * or on a DbWorker whose queue can be held, which fixes the order between queued saves and later
 * changes. A second fixture adds real files, folders and links under a temporary home for the name
 * lookups.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "common/db/SqliteDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/TaskTable.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TaskFakes.h"
#include "peer/task/TpTaskManager.h"
#include "rt/Thread.h"
#include "support/TempHome.h"

namespace tw {
namespace {

using testing_task::TaskTestBase;

// The database worker, held at its start until release(), so saves queue up behind each other
// and what runs between them can be ordered; drain() waits until all posted work has run.
class DbWorker {
 public:
  // The gate is posted before the constructor returns, so it stands ahead of whatever a test posts
  // later. The lambda copies the shared_future and so does not depend on the gate_ member staying
  // alive.
  explicit DbWorker(bool held) {
    thread_.start();
    if (held) thread_.loop()->post([gate = gate_] { gate.wait(); });
  }
  rt::Thread* get() { return &thread_; }
  // Call this at most once: a second set_value() on the same promise throws.
  void release() { release_.set_value(); }
  // Release a held worker first, or this waits for ever behind the gate. The promise lives on this
  // stack frame and is captured by reference, so the wait also keeps it alive until the worker has
  // used it.
  void drain() {
    std::promise<void> drained;
    thread_.loop()->post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }

 private:
  // Order matters here. gate_ is initialised from release_, so it must follow it. Members are
  // destroyed in reverse, so release_ goes before thread_; dropping an unset promise makes the
  // gate ready, which lets the worker move on even when a failed ASSERT leaves a test before
  // release().
  rt::Thread thread_{"db"};
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
};

// Gives each test a manager over its own temporary home, wired to the notification center and task
// context of TaskTestBase.
class TpTaskManagerTest : public TaskTestBase {
 protected:
  // Runs while manager_ is being initialised, so it may use only base members and those fixture
  // members declared before manager_.
  TpTaskManager::Config config() {
    TpTaskManager::Config c;
    c.files = files_;
    c.center = &center;
    c.taskContext = context();
    return c;
  }

  // Opens the database through the same files_ as the manager, so both reach the same stored
  // history. A failed open is reported but does not stop the test.
  std::shared_ptr<SqliteDatabase> openDb() {
    DBSupport support(files_);
    auto db = support.createDB();
    EXPECT_NE(db, nullptr);
    return db;
  }

  // A lookup that yields no value becomes an empty list, so check the size before taking the first
  // row.
  std::vector<TaskTableItem> savedRows(const std::string& peerId) {
    auto db = openDb();
    return TaskTable::getItemsPeerId(db.get(), peerId).value_or(std::vector<TaskTableItem>{});
  }

  // A file with every field set to something of its own.
  static std::shared_ptr<TpFile> fullFile(const std::string& path, uint32_t type, uint32_t status,
                                          uint64_t size, int32_t error, std::time_t date) {
    // Values are derived from the arguments so that two files cannot be mixed up unnoticed: date
    // 1690000000 gives batch "group-1690000000", and size 5000000000 gives progress 2500000000,
    // which no longer fits a signed 32-bit integer.
    auto f = file(path, type, status, size);
    f->setMProgress(size / 2);
    f->setMSpeed(12);
    f->setMGroupID("group-" + std::to_string(date));
    f->setMErrorCode(error);
    f->setMDate(std::chrono::system_clock::from_time_t(date));
    f->setMCloudPath("remote " + path);
    return f;
  }

  // Keep this order: files_ needs the path of home_, and config() hands files_ to manager_.
  // Reverse destruction then ends the manager before the folder it works in.
  support::TempHome home_;
  std::shared_ptr<TpFileManager> files_ = std::make_shared<TpFileManager>(home_.path());
  TpTaskManager manager_{config()};
};

TEST_F(TpTaskManagerTest, OneTaskPerPeer) {
  auto first = makeTask({}, peer("p1"));
  auto second = makeTask({}, peer("p1"));
  manager_.addTask(first);
  // The peer already has a task, so this one is dropped and the first stays; the null task below
  // is ignored as well.
  manager_.addTask(second);
  manager_.addTask(nullptr);
  ASSERT_EQ(manager_.taskList().size(), 1u);
  EXPECT_EQ(manager_.getTaskInfoWithPeerId("p1"), first);
  EXPECT_EQ(manager_.getTaskInfoWithDevice(peer("p1")), first);
  EXPECT_EQ(manager_.getTaskInfoWithPeerId("p2"), nullptr);
  EXPECT_EQ(manager_.getTaskInfoWithPeerId(std::nullopt), nullptr);
  EXPECT_EQ(manager_.getTaskInfoWithDevice(nullptr), nullptr);
  manager_.removeTask(first);
  EXPECT_TRUE(manager_.taskList().empty());
}

TEST_F(TpTaskManagerTest, CountsAndStopsOnlyBusyTasks) {
  auto awaiting = makeTask({file("/s/a", TpTaskTypeSend, TpFileStatusAwaitingReply)}, peer("p1"));
  awaiting->setMStatus(TpFileStatusAwaitingReply);
  // The file still says Transferring while its task is set to Done. This mismatch shows which
  // status the manager goes by: the task is left out of the count of 1, and stopAllTask() leaves
  // its file alone.
  auto done = makeTask({file("/r/b", TpTaskTypeReceive, TpFileStatusTransferring)}, peer("p2"));
  done->setMStatus(TpFileStatusDone);
  manager_.addTask(awaiting);
  manager_.addTask(done);
  EXPECT_EQ(manager_.getUncompleteTaskCount(), 1);
  manager_.stopAllTask();
  EXPECT_EQ(awaiting->mFileList()[0]->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(done->mFileList()[0]->mStatus(), TpFileStatusTransferring);  // incoming only
  manager_.removeAllTask();
  EXPECT_EQ(manager_.getUncompleteTaskCount(), 0);
}

TEST_F(TpTaskManagerTest, APeerLeavingDiscoveryEndsItsWifiBatchInFlightOnly) {
  for (int32_t type : {TpDevice::TpDeviceTypeWifi, TpDevice::TpDeviceTypeBluetooth}) {
    SCOPED_TRACE(type);
    // Registers the same fake sender for Bluetooth, so both kinds of peer start their file alike
    // and differ only in how peerLeft() treats them.
    transports->setFileSender(TpDevice::TpDeviceTypeBluetooth, wifi);
    // A fresh manager for each round, since the one from the Wi-Fi round already holds a task for
    // p1 and would refuse the second.
    TpTaskManager manager(config());
    auto sending = file("/s/a", TpTaskTypeSend, TpFileStatusWaiting);
    auto task = makeTask({sending}, peer("p1", type));
    manager.addTask(task);
    // The fake sender is shared by both rounds, so what it recorded earlier is cleared before this
    // task starts.
    wifi->sends.clear();
    task->startTask();
    manager.peerLeft("p2");
    manager.peerLeft("p1");
    // Runs what starting and leaving may have posted to the loop, so the status is read after that
    // work and not in the middle of it.
    loop->runPending();
    EXPECT_EQ(sending->mStatus(),
              type == TpDevice::TpDeviceTypeWifi ? TpFileStatusFailed : TpFileStatusTransferring);
  }
}

TEST_F(TpTaskManagerTest, InsertFileListMakesTheTaskOnce) {
  auto device = peer("p1");
  // Without files or without a device there is nothing to build a task from: both calls return
  // null and must not leave an empty task in the list.
  EXPECT_EQ(manager_.insertFileList({}, device), nullptr);
  EXPECT_EQ(manager_.insertFileList({file("/r/a", TpTaskTypeReceive, 8)}, nullptr), nullptr);
  EXPECT_TRUE(manager_.taskList().empty());

  auto a = file("/r/a", TpTaskTypeReceive, TpFileStatusWaiting);
  auto b = file("/r/b", TpTaskTypeReceive, TpFileStatusWaiting);
  auto task = manager_.insertFileList({a}, device);
  ASSERT_NE(task, nullptr);
  // The device is asked for anew here, yet the existing task comes back with b appended after a.
  // Both files must also point back to that one task.
  EXPECT_EQ(manager_.insertFileList({b}, peer("p1")), task);
  EXPECT_EQ(manager_.taskList().size(), 1u);
  EXPECT_EQ(task->mFileList(), (std::vector<std::shared_ptr<TpFile>>{a, b}));
  EXPECT_EQ(a->mTask(), task);
  EXPECT_EQ(b->mTask(), task);
}

// Every field comes back: sizes past 4 GiB whole, each batch with its own date.
TEST_F(TpTaskManagerTest, SavedTaskLoadsWithEveryField) {
  auto device = peer("p1");
  // The sizes cover different ways a narrow column would fail. 3 GiB fits 32 bits only when
  // unsigned, 5000000000 cut to 32 bits would read 705032704, and 2^40 + 3 would read 3. The
  // statuses are limited to ones that loading leaves alone, so they can be compared directly.
  const std::vector<std::shared_ptr<TpFile>> files = {
      fullFile("/s/a.mov", TpTaskTypeSend, TpFileStatusDone, 5'000'000'000, 0, 1'690'000'000),
      fullFile("/r/b.jpg", TpTaskTypeReceive, TpFileStatusFailed, (uint64_t{3} << 30), 1,
               1'690'000'100),
      fullFile("/s/c.txt", TpTaskTypeShare, TpFileStatusWaiting, 0, 0, 1'690'000'200),
      fullFile("/r/d.mp3", TpTaskTypeDownload, TpFileStatusFailed, (uint64_t{1} << 40) + 3, 4,
               1'690'000'300),
  };
  // One file goes in without a date, to reach the fallback checked at the end of the loop.
  files[2]->setMDate(std::nullopt);
  auto task = makeTask(files, device);
  task->setMStatus(TpFileStatusWaiting);
  // With a null thread the save is done on the calling thread, so the rows can be read as soon as
  // it returns.
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);

  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].mDeviceName, "device p1");
  EXPECT_EQ(rows[0].mDeviceType, TpDevice::TpDeviceTypeWifi);
  EXPECT_EQ(rows[0].mStatus, static_cast<int32_t>(TpFileStatusWaiting));
  EXPECT_EQ(rows[0].mType, 0);
  EXPECT_EQ(rows[0].mModifyIcon, std::nullopt);

  // Taken just before loading, as the lower bound for the date given to the file saved without
  // one.
  const auto before = TpFile::getCurrentZoneDate();
  auto loaded = manager_.taskFromDatabaseWithDevice(device);
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(manager_.taskList().empty());  // loading alone does not add it
  EXPECT_EQ(loaded->mDevice(), device);
  const auto got = loaded->mFileList();
  ASSERT_EQ(got.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]->mFullLocalPath());
    EXPECT_EQ(got[i]->mFullLocalPath(), files[i]->mFullLocalPath());
    EXPECT_EQ(got[i]->mCloudPath(), files[i]->mCloudPath());
    EXPECT_EQ(got[i]->mName(), files[i]->mName());
    EXPECT_EQ(got[i]->mSize(), files[i]->mSize());
    EXPECT_EQ(got[i]->mProgress(), files[i]->mProgress());
    EXPECT_EQ(got[i]->mSpeed(), 12);
    EXPECT_EQ(got[i]->mStatus(), files[i]->mStatus());
    EXPECT_EQ(got[i]->mTaskType(), files[i]->mTaskType());
    EXPECT_EQ(got[i]->mGroupID(), files[i]->mGroupID());
    EXPECT_EQ(got[i]->mErrorCode(), files[i]->mErrorCode());
    EXPECT_EQ(got[i]->mTask(), loaded);
    if (files[i]->mDate()) {
      EXPECT_EQ(got[i]->mDate(), files[i]->mDate());
    } else {
      ASSERT_TRUE(got[i]->mDate());
      // A missing date comes back filled with about the current time. The second of slack leaves
      // room for a time cut to whole seconds.
      EXPECT_GE(*got[i]->mDate(), before - std::chrono::seconds(1));
    }
  }
}

// No transfer outlives the process: what was moving or awaiting its answer comes back failed,
// so the queue is not held for ever; waiting files stay waiting.
TEST_F(TpTaskManagerTest, LoadingFailsFilesLeftInFlight) {
  auto device = peer("p1");
  auto task = makeTask({file("/s/a", TpTaskTypeSend, TpFileStatusTransferring),
                        file("/s/b", TpTaskTypeSend, TpFileStatusAwaitingReply),
                        file("/s/c", TpTaskTypeSend, TpFileStatusWaiting)},
                       device);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  // Unlike taskFromDatabaseWithDevice(), this also adds the loaded task to the manager, as the
  // lookup below shows.
  auto loaded = manager_.invokeTaskInfoFromDatabaseWithDevice(device);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(manager_.getTaskInfoWithPeerId("p1"), loaded);
  const auto got = loaded->mFileList();
  EXPECT_EQ(got[0]->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(got[0]->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(got[1]->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(got[2]->mStatus(), TpFileStatusWaiting);
  // Only the third file is still waiting. It can go out at once because neither file before it
  // counts as in flight any more; had one kept its old status, nothing would be sent.
  loaded->startTask();
  ASSERT_EQ(wifi->sends.size(), 1u);
  EXPECT_EQ(wifi->sends[0].file, got[2]);
}

TEST_F(TpTaskManagerTest, OlderRowsCutTo32BitsReadAsTheirUnsignedValue) {
  auto db = openDb();
  // Nothing has been saved through the manager in this test, so the tables must be made by hand
  // before the row is inserted directly.
  ASSERT_EQ(DBSupport::createTables(db.get(), DBTableTypeTask), SQLITE_OK);
  TaskTableItem item;
  item.mPeerId = "p1";
  TaskTableFileItem row;
  row.mPeerId = "p1";
  row.mFullLocalPath = "/r/big";
  // 3221225472 - 4294967296 = -1073741824. Loading must turn the negative value back by adding
  // 2^32, not by widening it with its sign. In the same way the progress of -1 reads as
  // 4294967295.
  row.mSize = -1073741824;  // 3 GiB as a signed 32-bit value
  row.mProgress = -1;
  row.mStatus = TpFileStatusDone;
  item.mFileList = {row};
  ASSERT_EQ(TaskTable::insertItem(item, db.get()), SQLITE_OK);
  auto loaded = manager_.taskFromDatabaseWithDevice(peer("p1"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->mFileList()[0]->mSize(), uint64_t{3} << 30);
  EXPECT_EQ(loaded->mFileList()[0]->mProgress(), 0xFFFFFFFFu);
}

TEST_F(TpTaskManagerTest, SavingReplacesThePeersHistory) {
  auto device = peer("p1");
  auto task = makeTask({file("/s/a", TpTaskTypeSend, TpFileStatusDone)}, device);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  // The task now holds both files, and saving writes it whole. Since the peer's old rows are
  // replaced, the result is two files; adding to them would leave /s/a twice and give three.
  task->addFiles({file("/s/b", TpTaskTypeSend, TpFileStatusDone)});
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  // Replacing must be limited to the saved peer: p1 keeps its two files after p2 is saved.
  auto other = makeTask({file("/s/z", TpTaskTypeSend, TpFileStatusDone)}, peer("p2"));
  ASSERT_EQ(manager_.saveTaskToDatabase(other, nullptr), SQLITE_OK);

  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].mFileList.size(), 2u);
  EXPECT_EQ(rows[0].mFileList[1].mFullLocalPath, "/s/b");
  EXPECT_EQ(savedRows("p2").size(), 1u);

  // A task without files leaves the saved history as it was.
  auto empty = makeTask({}, device);
  // Success is returned although nothing is written. Treating the empty list as a new state to
  // save would wipe the peer's history.
  ASSERT_EQ(manager_.saveTaskToDatabase(empty, nullptr), SQLITE_OK);
  EXPECT_EQ(savedRows("p1")[0].mFileList.size(), 2u);
  EXPECT_EQ(manager_.taskFromDatabaseWithDevice(peer("nobody")), nullptr);
}

// A save that fails halfway leaves the earlier history whole.
TEST_F(TpTaskManagerTest, FailedSaveKeepsTheEarlierHistory) {
  auto device = peer("p1");
  auto task = makeTask({file("/s/a", TpTaskTypeSend, TpFileStatusDone)}, device);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  {
    auto db = openDb();
    // The trigger is stored in the database file, so it also acts on the connection the manager
    // opens later. It can be created only now, because the first save has made the table.
    // RAISE(ABORT) undoes just the refused INSERT; earlier statements of the same transaction
    // stand until the save rolls them back.
    ASSERT_EQ(db->execute("CREATE TRIGGER refuse BEFORE INSERT ON TaskFileTable WHEN "
                          "NEW.mFullLocalPath = '/s/boom' BEGIN SELECT RAISE(ABORT, 'no'); END"),
              SQLITE_OK);
  }
  // The refused file comes last, after /s/a and /s/b, so the failure comes with part of the new
  // state possibly written already. Finding /s/a alone afterwards shows that the whole save was
  // undone, including the removal of the old rows.
  task->addFiles({file("/s/b", TpTaskTypeSend, TpFileStatusDone),
                  file("/s/boom", TpTaskTypeSend, TpFileStatusDone)});
  EXPECT_NE(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].mFileList.size(), 1u);
  EXPECT_EQ(rows[0].mFileList[0].mFullLocalPath, "/s/a");
}

// A save queued on the worker that runs after a later save made here changes nothing.
TEST_F(TpTaskManagerTest, TheLastStateTakenWins) {
  auto device = peer("p1");
  auto f = file("/s/a", TpTaskTypeSend, TpFileStatusTransferring);
  auto task = makeTask({f}, device);
  DbWorker worker(/*held=*/true);
  // The worker is still held, so SQLITE_OK here means that the save was queued, not that it was
  // written. The file's status is recorded at the time of this call.
  ASSERT_EQ(manager_.saveTaskToDatabase(task, worker.get()), SQLITE_OK);  // taken while in 4
  f->setMStatus(TpFileStatusDone);
  // This newer state reaches the database first. When the worker is released, the older save runs
  // last and must notice that it has been overtaken, or it would put Transferring back over Done.
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  worker.release();
  worker.drain();
  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].mFileList.size(), 1u);
  EXPECT_EQ(rows[0].mFileList[0].mStatus, static_cast<int32_t>(TpFileStatusDone));
}

// A save of the peer queued on the worker before a batch is deleted from the history does not
// write the batch back, whether other batches of the peer stay or none do.
TEST_F(TpTaskManagerTest, ADeleteStaysWhateverSavesWereQueuedBeforeIt) {
  // Sets the batch id and hands the file back, so it can be used inside the file lists below.
  auto inBatch = [](std::shared_ptr<TpFile> f, const std::string& group) {
    f->setMGroupID(group);
    return f;
  };
  // Two shapes are needed: p1 keeps g2 after g1 is deleted, while p2 has nothing left once g3 is
  // gone.
  auto twoBatches = makeTask({inBatch(file("/s/a", TpTaskTypeSend, TpFileStatusDone), "g1"),
                              inBatch(file("/s/b", TpTaskTypeSend, TpFileStatusDone), "g2")},
                             peer("p1"));
  auto oneBatch =
      makeTask({inBatch(file("/s/c", TpTaskTypeSend, TpFileStatusDone), "g3")}, peer("p2"));
  for (const auto& task : {twoBatches, oneBatch}) {
    manager_.addTask(task);
    ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  }
  DbWorker worker(/*held=*/true);
  // Both queued saves still contain the batches that are about to be deleted.
  ASSERT_EQ(manager_.saveTaskToDatabase(twoBatches, worker.get()), SQLITE_OK);
  ASSERT_EQ(manager_.saveTaskToDatabase(oneBatch, worker.get()), SQLITE_OK);

  // The delete acts on the database and on the task in memory right away, while the older saves
  // still wait. When those run, p1 may write only g2 and p2 nothing at all.
  EXPECT_EQ(manager_.deleteHistoryBatch("p1", "g1"), SQLITE_OK);
  EXPECT_EQ(manager_.deleteHistoryBatch("p2", "g3"), SQLITE_OK);
  EXPECT_EQ(twoBatches->mFileList().size(), 1u) << "the task in memory lost the batch too";
  EXPECT_EQ(manager_.getTaskInfoWithPeerId("p2"), nullptr) << "its finished task left memory";
  worker.release();
  worker.drain();

  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].mFileList.size(), 1u);
  EXPECT_EQ(rows[0].mFileList[0].mGroupID, "g2");
  EXPECT_TRUE(savedRows("p2").empty());
}

// Files saved without a batch id go by their paths, also over a save queued before.
TEST_F(TpTaskManagerTest, FilesWithoutABatchIdAreDeletedByTheirPaths) {
  auto a = file("/s/a", TpTaskTypeSend, TpFileStatusDone);
  auto b = file("/s/b", TpTaskTypeSend, TpFileStatusDone);
  auto c = file("/s/c", TpTaskTypeSend, TpFileStatusDone);
  c->setMGroupID("g2");
  auto task = makeTask({a, b, c}, peer("p1"));
  manager_.addTask(task);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_OK);
  DbWorker worker(/*held=*/true);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, worker.get()), SQLITE_OK);
  // /s/b was saved without a batch id too, but stays because its path is not listed. The save
  // queued above still holds all three files and must leave out /s/a when it runs.
  EXPECT_EQ(manager_.deleteHistoryBatch("p1", "", {"/s/a"}), SQLITE_OK);
  EXPECT_EQ(task->mFileList(), (std::vector<std::shared_ptr<TpFile>>{b, c}));
  worker.release();
  worker.drain();
  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].mFileList.size(), 2u);
  EXPECT_EQ(rows[0].mFileList[0].mFullLocalPath, "/s/b");
  EXPECT_EQ(rows[0].mFileList[1].mFullLocalPath, "/s/c");
}

// What the task holds after a delete is saved in full: files of the batch still moving then
// are written with the next save.
TEST_F(TpTaskManagerTest, SavesTakenAfterADeleteAreWrittenWhole) {
  auto done = file("/s/a", TpTaskTypeSend, TpFileStatusDone);
  auto moving = file("/s/b", TpTaskTypeSend, TpFileStatusTransferring);
  // Both files share one batch, so only their statuses decide which of them the delete takes out
  // of the task.
  for (const auto& f : {done, moving}) f->setMGroupID("g1");
  auto task = makeTask({done, moving}, peer("p1"));
  manager_.addTask(task);
  DbWorker worker(/*held=*/true);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, worker.get()), SQLITE_OK);  // before: left out
  // Only the finished file leaves memory; the moving one stays in the task although its batch is
  // deleted.
  EXPECT_EQ(manager_.deleteHistoryBatch("p1", "g1"), SQLITE_OK);
  EXPECT_EQ(task->mFileList(), std::vector<std::shared_ptr<TpFile>>{moving});
  moving->setMStatus(TpFileStatusDone);
  // The same batch id is treated differently in the two queued saves. The one taken before the
  // delete must drop all of g1, while this one writes /s/b, so a plain list of banned batch ids
  // would lose it.
  ASSERT_EQ(manager_.saveTaskToDatabase(task, worker.get()), SQLITE_OK);  // after: written
  worker.release();
  worker.drain();
  auto rows = savedRows("p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].mFileList.size(), 1u);
  EXPECT_EQ(rows[0].mFileList[0].mFullLocalPath, "/s/b");
}

TEST_F(TpTaskManagerTest, SaveOnAWorkerThread) {
  auto task = makeTask({file("/s/a", TpTaskTypeSend, TpFileStatusDone)}, peer("p1"));
  DbWorker worker(/*held=*/false);
  ASSERT_EQ(manager_.saveTaskToDatabase(task, worker.get()), SQLITE_OK);
  // The save is only queued on the worker, so the rows are read after its queue has run.
  worker.drain();
  EXPECT_EQ(savedRows("p1").size(), 1u);
}

// Termination fails what is unfinished, keeping its reason, and saves every task at once.
TEST_F(TpTaskManagerTest, TerminationFailsUnfinishedFilesAndSaves) {
  auto moving = file("/s/a", TpTaskTypeSend, TpFileStatusTransferring);
  // An error code set before termination must survive it: the file becomes Failed and keeps 3, in
  // memory and in its row.
  moving->setMErrorCode(3);
  auto waiting = file("/r/b", TpTaskTypeReceive, TpFileStatusWaiting);
  auto awaiting = file("/s/c", TpTaskTypeShare, TpFileStatusAwaitingReply);
  auto done = file("/s/d", TpTaskTypeSend, TpFileStatusDone);
  auto refused = file("/s/e", TpTaskTypeSend, TpFileStatusFailed);
  refused->setMErrorCode(TpFileErrorRejected);
  manager_.addTask(makeTask({moving, waiting, done}, peer("p1")));
  manager_.addTask(makeTask({awaiting, refused}, peer("p2")));

  // The manager reacts to this notification from the center given in its config. The checks follow
  // directly, so failing the files and saving both tasks must be finished when post() returns.
  center.post(TpTaskManager::kAppTerminateNotification);

  EXPECT_EQ(moving->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(moving->mErrorCode(), 3);
  EXPECT_EQ(waiting->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(awaiting->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(done->mStatus(), TpFileStatusDone);
  EXPECT_EQ(refused->mErrorCode(), TpFileErrorRejected);
  auto p1 = savedRows("p1");
  ASSERT_EQ(p1.size(), 1u);
  // Rows come back in the order of the task's list: moving, waiting, done. The indexes below rely
  // on that.
  ASSERT_EQ(p1[0].mFileList.size(), 3u);
  EXPECT_EQ(p1[0].mFileList[0].mStatus, static_cast<int32_t>(TpFileStatusFailed));
  EXPECT_EQ(p1[0].mFileList[0].mError, 3);
  EXPECT_EQ(p1[0].mFileList[1].mStatus, static_cast<int32_t>(TpFileStatusFailed));
  EXPECT_EQ(p1[0].mFileList[2].mStatus, static_cast<int32_t>(TpFileStatusDone));
  auto p2 = savedRows("p2");
  ASSERT_EQ(p2.size(), 1u);
  EXPECT_EQ(p2[0].mFileList[0].mStatus, static_cast<int32_t>(TpFileStatusFailed));
}

TEST_F(TpTaskManagerTest, UnopenableDatabaseSavesAndLoadsNothing) {
  // A file where the database folder should be.
  const std::filesystem::path folder = files_->getSpiderDbPath();
  std::filesystem::create_directories(folder.parent_path().parent_path());
  // The parent of the database path becomes a plain file, so nothing can be created or opened
  // beneath it. The save reports SQLITE_CANTOPEN, and loading gives null.
  std::ofstream(folder.parent_path()) << "x";
  auto task = makeTask({file("/s/a", TpTaskTypeSend, TpFileStatusDone)}, peer("p1"));
  EXPECT_EQ(manager_.saveTaskToDatabase(task, nullptr), SQLITE_CANTOPEN);
  EXPECT_EQ(manager_.taskFromDatabaseWithDevice(peer("p1")), nullptr);
}

// Adds a folder for received names under the temporary home. Nothing exists there until a test
// creates it.
class TpTaskManagerFreeNameTest : public TpTaskManagerTest {
 protected:
  // Ends with a slash, because the tests build paths by appending the name as plain text.
  std::string dir() const { return (home_.path() / "image").string() + "/"; }
  // Creates the folder as needed and then a small file in it, so a test can call this without any
  // setup.
  void onDisk(const std::string& name) {
    std::filesystem::create_directories(dir());
    std::ofstream(dir() + name) << "x";
  }
};

TEST_F(TpTaskManagerFreeNameTest, NameOnDiskGetsANumber) {
  onDisk("a.jpg");
  EXPECT_EQ(manager_.freeLocalPath(dir() + "a.jpg"), dir() + "a(1).jpg");
  EXPECT_EQ(manager_.freeLocalPath(dir() + "b.jpg"), dir() + "b.jpg");
  EXPECT_EQ(manager_.freeLocalPath(""), std::nullopt);
}

// A name held by an unfinished file of any task is taken even before anything is on disk; a
// finished file's name is taken only through its file.
TEST_F(TpTaskManagerFreeNameTest, NameHeldByAnUnfinishedFileOfAnotherTask) {
  onDisk("a.jpg");
  manager_.insertFileList({file(dir() + "a(1).jpg", TpTaskTypeReceive, TpFileStatusWaiting)},
                          peer("other"));
  // This file is Done and nothing of that name is on disk, so a(2).jpg is free. The answer skips
  // a.jpg, which is on disk, and a(1).jpg, which a waiting file holds.
  manager_.insertFileList({file(dir() + "a(2).jpg", TpTaskTypeDownload, TpFileStatusDone)},
                          peer("third"));
  EXPECT_EQ(manager_.freeLocalPath(dir() + "a.jpg"), dir() + "a(2).jpg");
  manager_.insertFileList({file(dir() + "c.jpg", TpTaskTypeReceive, TpFileStatusTransferring)},
                          peer("other"));
  EXPECT_EQ(manager_.freeLocalPath(dir() + "c.jpg"), dir() + "c(1).jpg");
}

// Held names follow the files' statuses as they change after the files were added: an ended
// file lets its name go, and an outgoing file failed for want of an answer holds it again
// when a late answer starts it.
TEST_F(TpTaskManagerFreeNameTest, HeldNamesFollowStatusChanges) {
  auto received = file(dir() + "r.jpg", TpTaskTypeReceive, TpFileStatusWaiting);
  auto sent = file(dir() + "s.jpg", TpTaskTypeSend, TpFileStatusWaiting);
  // Outgoing files hold their local names as well as incoming ones: s.jpg is tracked in the same
  // way as r.jpg.
  manager_.insertFileList({received, sent}, peer("other"));
  EXPECT_EQ(manager_.freeLocalPath(dir() + "r.jpg"), dir() + "r(1).jpg");
  received->setMStatus(TpFileStatusDone);
  EXPECT_EQ(manager_.freeLocalPath(dir() + "r.jpg"), dir() + "r.jpg");

  sent->setMErrorCode(TpFileErrorTimeout);
  sent->setMStatus(TpFileStatusFailed);
  EXPECT_EQ(manager_.freeLocalPath(dir() + "s.jpg"), dir() + "s.jpg");
  // The file goes from Failed back to Transferring without being added again, so the held names
  // must follow this status change too. With s.jpg held once more, the next free name is s(1).jpg.
  sent->setMStatus(TpFileStatusTransferring);
  EXPECT_EQ(manager_.freeLocalPath(dir() + "s.jpg"), dir() + "s(1).jpg");
}

TEST_F(TpTaskManagerFreeNameTest, NumberGoesBeforeTheLastExtension) {
  struct Case {
    const char* name;
    const char* free;
  };
  // Only the part after the last dot counts as the extension, and a leading dot does not start
  // one. A number already in the name is not raised: a(1).jpg becomes a(1)(1).jpg, not a(2).jpg.
  for (const Case& c : {Case{"x.tar.gz", "x.tar(1).gz"}, Case{"README", "README(1)"},
                        Case{".profile", ".profile(1)"}, Case{"a(1).jpg", "a(1)(1).jpg"}}) {
    onDisk(c.name);
    EXPECT_EQ(manager_.freeLocalPath(dir() + c.name), dir() + c.free) << c.name;
  }
  // A folder takes its name just as a file does, and its name is split at the last dot in the same
  // way.
  std::filesystem::create_directories(dir() + "folder.d");
  EXPECT_EQ(manager_.freeLocalPath(dir() + "folder.d"), dir() + "folder(1).d");
}

TEST_F(TpTaskManagerFreeNameTest, OneBatchNeverPicksANameTwice) {
  onDisk("a.jpg");
  // Answers keep the order of the request, and each sees those given before it. a.jpg is on disk,
  // so the two requests for it get (1) and (2). The last request wants a(1).jpg, which the first
  // answer has just taken, and so becomes a(1)(1).jpg.
  auto names = manager_.freeLocalPaths(
      {dir() + "a.jpg", dir() + "a.jpg", dir() + "b.jpg", dir() + "b.jpg", dir() + "a(1).jpg"});
  EXPECT_EQ(names, (std::vector<std::optional<std::string>>{dir() + "a(1).jpg", dir() + "a(2).jpg",
                                                            dir() + "b.jpg", dir() + "b(1).jpg",
                                                            dir() + "a(1)(1).jpg"}));
}

// Whatever is on disk counts, in each of many folders (more than a batch usually names), a
// link to nothing too; a folder that is missing, or is a file, holds nothing.
TEST_F(TpTaskManagerFreeNameTest, EachFolderOfABatchIsLookedInto) {
  std::vector<std::string> wanted;
  std::vector<std::optional<std::string>> expected;
  for (int i = 0; i < 12; ++i) {
    const std::string sub = "sub" + std::to_string(i) + "/";
    std::filesystem::create_directories(dir() + sub);
    std::ofstream(dir() + sub + "a.jpg") << "x";
    // The link's target does not exist. A check that follows links would call the name free, so
    // the lookup has to look at the link itself.
    std::filesystem::create_symlink(dir() + "nowhere", dir() + sub + "link.jpg");
    for (const char* name : {"a.jpg", "link.jpg", "b.jpg"}) wanted.push_back(dir() + sub + name);
    expected.insert(expected.end(),
                    {dir() + sub + "a(1).jpg", dir() + sub + "link(1).jpg", dir() + sub + "b.jpg"});
  }
  onDisk("file");
  // None of these can clash: the first folder does not exist, the second is the plain file made
  // above, and a.jpg exists only in the subfolders. All three come back unchanged.
  wanted.insert(wanted.end(), {dir() + "missing/a.jpg", dir() + "file/a.jpg", dir() + "a.jpg"});
  expected.insert(expected.end(), {dir() + "missing/a.jpg", dir() + "file/a.jpg", dir() + "a.jpg"});
  EXPECT_EQ(manager_.freeLocalPaths(wanted), expected);
}

// A batch large enough to have its names looked up on several threads: each answer belongs to
// its own name, wherever the name stands in the batch.
TEST_F(TpTaskManagerFreeNameTest, ALargeBatchFindsEachNameThatIsOnDisk) {
  std::vector<std::string> wanted;
  std::vector<std::optional<std::string>> expected;
  for (int i = 0; i < 1500; ++i) {
    const std::string stem = "f" + std::to_string(i);
    if (i % 7 == 0) onDisk(stem + ".jpg");
    // Multiples of 77 already have a file, and creating a link over it would throw. The folder
    // exists by the first link at i = 11, since i = 0 went through onDisk().
    if (i % 7 != 0 && i % 11 == 0)
      std::filesystem::create_symlink(dir() + "nowhere", dir() + stem + ".jpg");
    wanted.push_back(dir() + stem + ".jpg");
    // The pattern of taken names is uneven, so an answer put in the wrong place would show: f7 and
    // f11 are numbered, while f8 to f10 keep their names.
    const bool taken = i % 7 == 0 || i % 11 == 0;
    expected.push_back(dir() + stem + (taken ? "(1).jpg" : ".jpg"));
  }
  // The same names again: each now gets the next number.
  wanted.push_back(dir() + "f7.jpg");
  expected.push_back(dir() + "f7(2).jpg");
  // f8.jpg is not on disk, so its first request got the plain name, and this second one gets (1).
  // f7.jpg is on disk and had already moved to (1), hence (2) above.
  wanted.push_back(dir() + "f8.jpg");
  expected.push_back(dir() + "f8(1).jpg");
  EXPECT_EQ(manager_.freeLocalPaths(wanted), expected);
}

TEST_F(TpTaskManagerFreeNameTest, TenThousandFilesOfOneNameEachGetAFreeNameOfTheirOwn) {
  // Numbers already taken on disk and by a file on its way are skipped, whatever their place.
  onDisk("a(2).jpg");
  onDisk("a(7000).jpg");
  manager_.insertFileList({file(dir() + "a(5).jpg", TpTaskTypeReceive, TpFileStatusWaiting)},
                          peer("other"));
  const std::vector<std::string> wanted(10000, dir() + "a.jpg");
  auto names = manager_.freeLocalPaths(wanted);
  // a.jpg itself is neither on disk nor held, so the first request keeps it and numbering starts
  // with the second.
  std::vector<std::optional<std::string>> expected{dir() + "a.jpg"};
  for (int n = 1; n <= TpTaskManager::kMaxFreeNameTries; ++n) {
    if (n != 2 && n != 5 && n != 7000)
      expected.push_back(dir() + "a(" + std::to_string(n) + ").jpg");
  }
  // The numbers run out for the last three.
  expected.resize(wanted.size());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tw
