/*
 * Runs the database helpers against real SQLite files in a temporary home, and turns dates into
 * text and back. DBSupport::createDB hands out a shared pointer whose raw pointer goes to the
 * static table helpers, so the shared one has to outlive those calls. Opening makes no tables;
 * createTables adds them by type, which is why reads before that step are tested too.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <time.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/db/SqliteDatabase.h"
#include "peer/db/DBDateFormat.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "peer/db/TaskFileTable.h"
#include "peer/db/TaskTable.h"
#include "peer/store/TpFileManager.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

namespace tw {
namespace {

class DBSupportTest : public testing::Test {
 protected:
  // Built in this order and destroyed in reverse: files_ takes its path from home_, and support_
  // takes files_, so reordering them would use a member not yet built.
  support::TempHome home_;
  std::shared_ptr<TpFileManager> files_ = std::make_shared<TpFileManager>(home_.path());
  DBSupport support_{files_};
};

TEST_F(DBSupportTest, FreshStoreGetsTheFolderAndAnEmptyDatabase) {
  const std::filesystem::path folder = files_->getSpiderDbPath();
  ASSERT_FALSE(std::filesystem::exists(folder));
  auto db = support_.createDB();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(support_.getDB(), db);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Spider.db"));
  // Tables that were never made read as empty, not as failures.
  EXPECT_EQ(TaskTable::getItems(db.get()), std::vector<TaskTableItem>{});
  EXPECT_EQ(FileTable::getItems(db.get())->size(), 0u);
  EXPECT_EQ(TaskFileTable::getItemsCount(db.get(), "p"), 0);
}

TEST_F(DBSupportTest, OpeningFailsWhenTheFolderCannotBeMade) {
  // A file where the "DB" folder should be.
  std::filesystem::create_directories(
      std::filesystem::path(files_->getSpiderDbPath()).parent_path().parent_path());
  std::filesystem::path dbFolder = files_->getSpiderDbPath();
  std::filesystem::path asFile = dbFolder.parent_path();
  {
    // A plain file in the way stops the folder from being made even for root, which permission
    // bits would not.
    std::FILE* f = std::fopen(asFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_EQ(support_.createDB(), nullptr);
}

// Stored files rely on these exact texts, blanks included.
TEST_F(DBSupportTest, SchemaHoldsTheCreationStatementsExactly) {
  auto db = support_.createDB();
  ASSERT_NE(db, nullptr);
  for (int32_t type : {DBTableTypeHistory, DBTableTypeFile, DBTableTypeTask}) {
    ASSERT_EQ(DBSupport::createTables(db.get(), type), SQLITE_OK) << type;
    ASSERT_EQ(DBSupport::createTables(db.get(), type), SQLITE_OK) << "again " << type;
  }
  EXPECT_EQ(DBSupport::createTables(db.get(), 4), SQLITE_NOTFOUND);
  EXPECT_EQ(DBSupport::createTables(nullptr, DBTableTypeTask), SQLITE_MISUSE);

  // Three types yield these five tables, so a type may create more than one. Comparing whole maps
  // also catches an extra table.
  const std::map<std::string, std::string> expected = {
      {"FileTable",
       "CREATE TABLE FileTable (ID integer PRIMARY KEY  AUTOINCREMENT,mUrl text, mFileName "
       "text, mCID text, mGCID text,mFileSize integer,mLocalPath text,mThumbnailPath "
       "text,mGroup text, mFileType integer, mCreateDate text)"},
      {"TaskTable",
       "CREATE TABLE TaskTable (ID integer PRIMARY KEY  AUTOINCREMENT,mPeerId text, mDeviceName "
       "text, mType integer, mStatus integer, mDeviceType integer, mModifyIcon text)"},
      {"TaskFileTable",
       "CREATE TABLE TaskFileTable (ID integer PRIMARY KEY AUTOINCREMENT,mPeerId text, "
       "mCloudPath text, mName text, mSize integer, mFullLocalPath text,mProgress "
       "integer,mSpeed integer,mStatus integer,mTaskType integer,mGroupID text,mDate "
       "text,mError integer)"},
      {"HistoryTable",
       "CREATE TABLE HistoryTable (ID integer PRIMARY KEY  AUTOINCREMENT,TypeMessage "
       "integer,Name text,Message text,Date text)"},
      {"FileVersionTable", "CREATE TABLE FileVersionTable (mUrl text PRIMARY KEY, mVersion text)"},
  };
  // SQLite keeps the statement as written, less its "IF NOT EXISTS".
  std::map<std::string, std::string> found;
  // SQLite makes sqlite_sequence by itself for AUTOINCREMENT columns, so it is left out of the
  // comparison.
  auto stmt = db->prepare("SELECT name, sql FROM sqlite_master WHERE type='table' AND name!=?");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->bindAll({"sqlite_sequence"}), SQLITE_OK);
  while (stmt->step() == SQLITE_ROW) found[*stmt->getText("name")] = *stmt->getText("sql");
  EXPECT_EQ(found, expected);
}

// A file made before the indexes gets them on its next open; its rows stay as they were, and
// the lookups by address and content id go through them.
TEST_F(DBSupportTest, BackupRecordLookupsUseIndexesAddedToAnOlderFile) {
  auto db = support_.createDB();
  ASSERT_NE(db, nullptr);
  // Running the table's own statement instead of createTables gives a file with the table but
  // without the added indexes.
  ASSERT_EQ(db->execute(FileTable::kCreateSql), SQLITE_OK);
  FileTableItem row;
  row.mUrl = "assets-library://asset/asset.JPG?id=A&ext=JPG";
  row.mCID = "0123456789ABCDEF0123456789ABCDEF01234567";
  row.mFileSize = 5;
  ASSERT_EQ(FileTable::insertItem(row, db.get()), SQLITE_OK);
  const auto before = FileTable::getItems(db.get());

  ASSERT_EQ(DBSupport::createTables(db.get(), DBTableTypeFile), SQLITE_OK);
  EXPECT_EQ(FileTable::getItems(db.get()), before);
  for (const char* where : {"mUrl=?", "mCID=?"}) {
    SCOPED_TRACE(where);
    // EXPLAIN QUERY PLAN describes the steps without running the query, so the bound value need
    // not match a row. A column name cannot be bound, so the fixed condition is joined into the
    // text.
    auto plan = db->prepare(std::string("EXPLAIN QUERY PLAN SELECT * FROM FileTable WHERE (") +
                            where + ")");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->bindAll({"x"}), SQLITE_OK);
    std::string steps;
    while (plan->step() == SQLITE_ROW) steps += plan->getText("detail").value_or("") + "\n";
    // A lookup through an index reports USING INDEX in its detail; a plain scan of the table does
    // not.
    EXPECT_NE(steps.find("USING INDEX"), std::string::npos) << steps;
  }
}

TEST_F(DBSupportTest, CloseEndsTheConnection) {
  auto db = support_.createDB();
  ASSERT_NE(db, nullptr);
  // CloseDB gets a raw pointer and db still owns the object, so it can be questioned after the
  // connection has ended.
  DBSupport::CloseDB(db.get());
  DBSupport::CloseDB(nullptr);
  EXPECT_FALSE(db->isOpen());
  // A closed database reads as nullopt, a failure, whereas a missing table in an open one reads as
  // an empty list.
  EXPECT_EQ(TaskTable::getItems(db.get()), std::nullopt);
  EXPECT_EQ(DBSupport::createTables(db.get(), DBTableTypeTask), SQLITE_MISUSE);
}

class DBDateFormatTest : public testing::TestWithParam<const char*> {};

TEST_P(DBDateFormatTest, TextIsLocalWallClockAndReadsBack) {
  {
    // TZ keeps this value until the block ends, and tzset has to follow each change for the C
    // library to pick it up. Shanghai is eight hours ahead, so 05:06:07 UTC reads 13:06:07 there.
    support::ScopedEnv zone("TZ", GetParam());
    tzset();
    // 2023-03-04 05:06:07 UTC.
    const auto date = std::chrono::system_clock::from_time_t(1677906367);
    const std::string text = DBDateFormat::stringFromDate(date);
    EXPECT_EQ(text,
              std::string(GetParam()) == "UTC" ? "2023-03-04 05:06:07" : "2023-03-04 13:06:07");
    // The text stops at seconds, so this equality holds because the date is a whole second.
    EXPECT_EQ(DBDateFormat::dateFromString(text), date);
  }
  tzset();  // back to the zone of the environment as it was
}

INSTANTIATE_TEST_SUITE_P(Zones, DBDateFormatTest, testing::Values("UTC", "Asia/Shanghai"));

TEST(DBDateFormatTextTest, OnlyThePatternReads) {
  // The last text has the right shape but fields out of range, such as month 13, so matching the
  // pattern is not enough.
  for (const char* text : {"", "2023-03-04", "2023-03-04 05:06", "2023-03-04 05:06:07 extra",
                           "2023/03/04 05:06:07", "yyyy-MM-dd HH:mm:ss", "2023-13-40 99:99:99"}) {
    EXPECT_EQ(DBDateFormat::dateFromString(text), std::nullopt) << text;
  }
}

// A stored date the clock cannot hold (its ticks reach about 1678 to 2262) is no date, rather
// than one that overflowed into another century.
TEST(DBDateFormatTextTest, DatesBeyondTheClockDoNotRead) {
  for (const char* text : {"9999-12-31 23:59:59", "0000-01-01 00:00:00", "1500-06-01 12:00:00",
                           "2300-01-01 00:00:00"}) {
    EXPECT_EQ(DBDateFormat::dateFromString(text), std::nullopt) << text;
  }
  // Both lie inside the range; 1900 is before 1970 and so checks that a negative tick count still
  // makes a date.
  for (const char* text : {"1900-01-01 00:00:00", "2200-12-31 23:59:59"}) {
    auto date = DBDateFormat::dateFromString(text);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(DBDateFormat::dateFromString(DBDateFormat::stringFromDate(*date)), date) << text;
  }
}

}  // namespace
}  // namespace tw
