/*
 * Checks that task, task-file and album rows read back as they were written, and what deleting by
 * peer or by group leaves behind. Inserting a TaskTableItem also stores its mFileList as rows of
 * their own, and reading the task gathers them again. The fixture opens a fresh database and
 * creates the tables before each test. Row ids are given by the database, so whole-item
 * comparisons set them to 0 first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "common/db/SqliteDatabase.h"
#include "peer/db/DBDateFormat.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "peer/db/TaskFileTable.h"
#include "peer/db/TaskTable.h"
#include "peer/store/TpFileManager.h"
#include "support/TempHome.h"

namespace tw {
namespace {

class TaskTableTest : public testing::Test {
 protected:
  // Opening the database creates no tables, so both types are made here. A failed ASSERT in SetUp
  // keeps the test body from running without them.
  void SetUp() override {
    db_ = support_.createDB();
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(DBSupport::createTables(db_.get(), DBTableTypeTask), SQLITE_OK);
    ASSERT_EQ(DBSupport::createTables(db_.get(), DBTableTypeFile), SQLITE_OK);
  }

  static TaskTableFileItem file(std::string peer, std::string group, int64_t size) {
    TaskTableFileItem f;
    f.mPeerId = peer;
    f.mCloudPath = "a.jpg";
    f.mName = "/a.jpg";
    f.mSize = size;
    f.mFullLocalPath = "/store/image/a.jpg";
    // One off the size, so that a mix-up of the two columns shows in the comparison.
    f.mProgress = size - 1;
    f.mSpeed = 7;
    f.mStatus = 2;
    f.mTaskType = 1;
    f.mGroupID = group;
    // A whole second, because the stored text has nothing finer and the date has to compare equal
    // afterwards.
    f.mDate = std::chrono::system_clock::from_time_t(1'700'000'000);
    f.mError = 4;
    return f;
  }

  static TaskTableItem task(std::string peer) {
    TaskTableItem t;
    t.mPeerId = peer;
    // The quotes and the semicolon would break a statement that was glued together from text;
    // bound values carry them unchanged.
    t.mDeviceName = "Ann's phone; \"x\"";
    t.mStatus = 16;
    t.mDeviceType = 1;
    // Both sizes need more than 32 bits. Cut to 32, the second one (4294967297) would read back as
    // 1.
    t.mFileList = {file(peer, "g1", 5'000'000'000), file(peer, "g2", (int64_t{1} << 32) + 1)};
    t.mFileList[1].mDate.reset();  // stored as NULL, read as no date
    t.mFileList[1].mName.reset();
    return t;
  }

  // Row ids are the database's: compare everything else.
  static TaskTableItem withoutIds(TaskTableItem t) {
    t.ID = 0;
    // The item was passed by value, so the caller's copy keeps its ids.
    for (auto& f : t.mFileList) f.ID = 0;
    return t;
  }

  support::TempHome home_;
  DBSupport support_{std::make_shared<TpFileManager>(home_.path())};
  std::shared_ptr<SqliteDatabase> db_;
};

TEST_F(TaskTableTest, RowsReadBackWithEveryFieldAndWholeSizes) {
  const TaskTableItem written = task("p1");
  ASSERT_EQ(TaskTable::insertItem(written, db_.get()), SQLITE_OK);
  auto items = TaskTable::getItemsPeerId(db_.get(), "p1");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(withoutIds((*items)[0]), written);
  EXPECT_EQ((*items)[0].mFileList[0].mSize, 5'000'000'000);
  // A row read back carries its database id, and AUTOINCREMENT counts from 1.
  EXPECT_NE((*items)[0].ID, 0);
}

TEST_F(TaskTableTest, DeletingAPeerRemovesOnlyItsRows) {
  ASSERT_EQ(TaskTable::insertItem(task("p1"), db_.get()), SQLITE_OK);
  ASSERT_EQ(TaskTable::insertItem(task("p2"), db_.get()), SQLITE_OK);
  // Both peers use the groups "g1" and "g2", so p2's files survive only if the file rows are
  // removed by peer rather than by group.
  ASSERT_EQ(TaskTable::deleteItem(db_.get(), "p1"), SQLITE_OK);
  EXPECT_EQ(TaskTable::getItemsPeerId(db_.get(), "p1")->size(), 0u);
  EXPECT_EQ(TaskFileTable::getItemsCount(db_.get(), "p1"), 0);
  auto all = TaskTable::getItems(db_.get());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].mPeerId, "p2");
  EXPECT_EQ((*all)[0].mFileList.size(), 2u);
}

// The history screen drops one batch, then the peer's head when nothing of it is left.
TEST_F(TaskTableTest, DeletingGroupsCountsTheRest) {
  ASSERT_EQ(TaskTable::insertItem(task("p1"), db_.get()), SQLITE_OK);
  // The text is a group id here, whereas TaskTable::deleteItem takes a peer id. Both are plain
  // strings, so the compiler will not catch a swap.
  ASSERT_EQ(TaskFileTable::deleteItem(db_.get(), "g1"), SQLITE_OK);
  EXPECT_EQ(TaskFileTable::getItemsCount(db_.get(), "p1"), 1);
  ASSERT_EQ(TaskFileTable::deleteItem(db_.get(), "g2"), SQLITE_OK);
  EXPECT_EQ(TaskFileTable::getItemsCount(db_.get(), "p1"), 0);
  // The peer's head is a row in another table and has its own deletion.
  ASSERT_EQ(TaskTable::deleteItem(db_.get(), "p1"), SQLITE_OK);
  EXPECT_EQ(TaskTable::getItems(db_.get())->size(), 0u);
}

TEST_F(TaskTableTest, FileRowsKeepInsertionOrder) {
  TaskTableItem t = task("p1");
  // Adds g9 down to g5 after g1 and g2, so sorting by group would give a different order from that
  // of insertion.
  for (int i = 0; i < 5; ++i) t.mFileList.push_back(file("p1", "g" + std::to_string(9 - i), i));
  ASSERT_EQ(TaskTable::insertItem(t, db_.get()), SQLITE_OK);
  auto files = TaskFileTable::getItems(db_.get(), "p1");
  ASSERT_EQ(files->size(), t.mFileList.size());
  for (size_t i = 0; i < files->size(); ++i) {
    EXPECT_EQ((*files)[i].mGroupID, t.mFileList[i].mGroupID);
  }
}

TEST_F(TaskTableTest, NoDatabaseDoesNothing) {
  EXPECT_EQ(TaskTable::insertItem(task("p"), nullptr), SQLITE_MISUSE);
  EXPECT_EQ(TaskTable::getItems(nullptr), std::nullopt);
  EXPECT_EQ(TaskTable::getItemsPeerId(nullptr, "p"), std::nullopt);
  EXPECT_EQ(TaskFileTable::getItems(nullptr, "p"), std::nullopt);
  // The count has no separate value for failure: 0 stands for no rows as well as for no database.
  EXPECT_EQ(TaskFileTable::getItemsCount(nullptr, "p"), 0);
  EXPECT_EQ(FileTable::getItems(nullptr), std::nullopt);
  EXPECT_EQ(FileTable::insertItem({}, nullptr), SQLITE_MISUSE);
}

TEST_F(TaskTableTest, AlbumRecordUpdateKeepsItsRowAndUrl) {
  FileTableItem item;
  item.mUrl = "assets-library://asset/asset.JPG?id=A%20B&ext=JPG";
  item.mFileName = "IMG_0001.JPG";
  item.mCID = std::string(40, 'a');
  item.mFileSize = 6'000'000'000;
  item.mLocalPath = "/backup/IMG_0001.JPG";
  item.mGroup = "Camera Roll";
  item.mFileType = 3;
  item.mCreateDate = std::chrono::system_clock::from_time_t(1'600'000'000);
  ASSERT_EQ(FileTable::insertItem(item, db_.get()), SQLITE_OK);

  // The lookup gets the URL with its escapes, although the row holds the resolved text, so the
  // argument has to be resolved in the same way.
  auto before = FileTable::getItemsURL(db_.get(), *item.mUrl);
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0].mUrl, "assets-library://asset/asset.JPG?id=A B&ext=JPG");
  EXPECT_EQ((*before)[0].mFileSize, 6'000'000'000);
  // A field that was never set reads back as absent, not as empty text.
  EXPECT_EQ((*before)[0].mGCID, std::nullopt);
  EXPECT_EQ((*before)[0].mCreateDate, item.mCreateDate);

  // Copied from the item, not from the row read back, so it carries no database id for the update
  // to go by.
  FileTableItem changed = item;
  changed.mCID = std::string(40, 'b');
  // Clearing the date must overwrite the stored one with NULL rather than leave it alone.
  changed.mCreateDate.reset();
  ASSERT_EQ(FileTable::updateItem(changed, db_.get()), SQLITE_OK);
  auto after = FileTable::getItemsURL(db_.get(), *item.mUrl);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].ID, (*before)[0].ID);
  EXPECT_EQ((*after)[0].mUrl, (*before)[0].mUrl);
  EXPECT_EQ((*after)[0].mCID, changed.mCID);
  EXPECT_EQ((*after)[0].mCreateDate, std::nullopt);
  EXPECT_EQ(FileTable::getItemsCid(db_.get(), std::string(40, 'b'))->size(), 1u);
  // The old value finds nothing, so the row was changed in place and not added a second time.
  EXPECT_EQ(FileTable::getItemsCid(db_.get(), std::string(40, 'a'))->size(), 0u);
}

TEST(FileTableUrlTest, EscapesAreResolvedOnce) {
  EXPECT_EQ(FileTable::storedUrlText("a%20b%2Fc"), "a b/c");
  // %25 gives the percent sign and the 41 after it stays as text; a second pass would turn the
  // result into "A".
  EXPECT_EQ(FileTable::storedUrlText("%2541"), "%41");
  // "zz" is not hexadecimal and "%4" is one digit short, so both stay as they are.
  EXPECT_EQ(FileTable::storedUrlText("bad%zz%4"), "bad%zz%4");
  EXPECT_EQ(FileTable::storedUrlText("end%"), "end%");
}

}  // namespace
}  // namespace tw
