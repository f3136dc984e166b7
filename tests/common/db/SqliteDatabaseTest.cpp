/*
 * Tests the SQLite wrapper against a real database file in a temporary home. The fixture opens a
 * new database with one table T before each test, and the tests then send values through execute
 * or prepare, bindAll and step and read them back by column name. Errors come back as SQLite
 * result codes, null pointers or empty optionals, which the tests compare directly. The
 * transaction tests rely on scope: a SqliteTransaction that ends without commit must undo its
 * work.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/db/SqliteDatabase.h"
#include "common/db/SqliteTransaction.h"
#include "support/TempHome.h"

namespace tw {
namespace {

using namespace std::string_literals;

class SqliteDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    db_ = SqliteDatabase::open((home_.path() / "a" / "b" / "t.db").string());
    ASSERT_NE(db_, nullptr);
    ASSERT_EQ(db_->execute("CREATE TABLE T (ID integer PRIMARY KEY AUTOINCREMENT, mName text, "
                           "mSize integer, mRatio real, mData blob)"),
              SQLITE_OK);
  }

  int64_t count() {
    auto stmt = db_->prepare("SELECT count(*) AS n FROM T");
    EXPECT_TRUE(stmt);
    EXPECT_EQ(stmt->step(), SQLITE_ROW);
    // A missing value turns into -1, which cannot be mistaken for an empty table.
    return stmt->getInt64("n").value_or(-1);
  }

  // Members are destroyed in reverse order, so db_ lets go of the connection before home_ goes
  // away. Keep this order.
  support::TempHome home_;
  std::shared_ptr<SqliteDatabase> db_;
};

TEST_F(SqliteDatabaseTest, OpenMakesTheFoldersAboveTheFile) {
  EXPECT_TRUE(std::filesystem::is_regular_file(home_.path() / "a" / "b" / "t.db"));
}

TEST_F(SqliteDatabaseTest, OpenFailsWithoutCreateForAMissingFile) {
  SqliteDatabase::Options options;
  options.create = false;
  EXPECT_EQ(SqliteDatabase::open((home_.path() / "none.db").string(), options), nullptr);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "none.db"));
  // SQLite itself takes an empty name as a request for a temporary database, so the wrapper has to
  // refuse it.
  EXPECT_EQ(SqliteDatabase::open(""), nullptr);
}

TEST_F(SqliteDatabaseTest, OpenFailsWhereAFolderStands) {
  std::filesystem::create_directories(home_.path() / "dir.db");
  EXPECT_EQ(SqliteDatabase::open((home_.path() / "dir.db").string()), nullptr);
}

// Every kind of value comes back exactly as bound, read by column name in any case.
TEST_F(SqliteDatabaseTest, BoundValuesComeBackWhole) {
  struct Case {
    std::string name;
    int64_t size;
  };
  // The texts would break or alter the statement if they were pasted into the SQL. The sizes need
  // all 64 bits: (1 << 32) + 7 is 4294967303 and would shrink to 7 in 32 bits. The s suffix keeps
  // the bytes after the NUL, where a plain literal would end.
  const std::vector<Case> cases = {
      {"it's; DROP TABLE T; --", (int64_t{1} << 32) + 7},
      {"\"quoted\" 'twice' ?", 5'000'000'000},
      {"", std::numeric_limits<int64_t>::max()},
      {"名字 with NUL\0inside"s, std::numeric_limits<int64_t>::min()},
      {"minus one", -1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(db_->execute("INSERT INTO T (mName, mSize, mRatio, mData) VALUES(?,?,?,?)",
                           {c.name, c.size, 0.25, SqliteValue::blob({0, 1, 255})}),
              SQLITE_OK)
        << c.name;
  }
  EXPECT_EQ(count(), static_cast<int64_t>(cases.size()));  // the table survived every text
  auto stmt = db_->prepare("SELECT * FROM T WHERE mName=? ORDER BY ID");
  ASSERT_TRUE(stmt);
  for (const auto& c : cases) {
    // The same statement serves each round. SQLite refuses to bind to a statement that was stepped
    // and not reset, and the test makes no reset call, so the wrapper must do it.
    ASSERT_EQ(stmt->bindAll({c.name}), SQLITE_OK);
    ASSERT_EQ(stmt->step(), SQLITE_ROW) << c.name;
    EXPECT_EQ(stmt->getText("mname"), c.name);
    EXPECT_EQ(stmt->getInt64("MSIZE"), c.size);
    EXPECT_EQ(stmt->getDouble("mRatio"), 0.25);
    EXPECT_EQ(stmt->getBlob("mData"), (SqliteValue::Blob{0, 1, 255}));
    EXPECT_EQ(stmt->step(), SQLITE_DONE);
  }
}

TEST_F(SqliteDatabaseTest, NullsAndMissingColumnsReadAsNothing) {
  const std::optional<std::string> none;
  // An empty optional and nullptr both store NULL, and mRatio is NULL because the INSERT leaves it
  // out.
  ASSERT_EQ(db_->execute("INSERT INTO T (mName, mSize, mData) VALUES(?,?,?)",
                         {none, nullptr, SqliteValue::blob({})}),
            SQLITE_OK);
  auto stmt = db_->prepare("SELECT * FROM T");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->step(), SQLITE_ROW);
  EXPECT_TRUE(stmt->isNull("mName"));
  EXPECT_EQ(stmt->getText("mName"), std::nullopt);
  EXPECT_EQ(stmt->getInt64("mSize"), std::nullopt);
  EXPECT_EQ(stmt->getValue("mRatio"), SqliteValue());
  EXPECT_EQ(stmt->getBlob("mData"), SqliteValue::Blob{});  // empty, but not NULL
  EXPECT_TRUE(stmt->isNull("noSuchColumn"));
  EXPECT_EQ(stmt->getText("noSuchColumn"), std::nullopt);
  EXPECT_EQ(stmt->columnIndex("ID"), 0);
}

// SQLite treats unbound parameters as NULL, so without this check a call with too few values would
// quietly store a row.
TEST_F(SqliteDatabaseTest, WrongArgumentCountIsRefused) {
  EXPECT_EQ(db_->execute("INSERT INTO T (mName) VALUES(?)", {}), SQLITE_RANGE);
  EXPECT_EQ(db_->execute("INSERT INTO T (mName) VALUES(?)", {"a", "b"}), SQLITE_RANGE);
  EXPECT_EQ(count(), 0);
}

TEST_F(SqliteDatabaseTest, OnlyOneStatementIsPrepared) {
  // The whole text is refused before its first statement runs, hence the count of 0. A comment or
  // white space after the semicolon is accepted.
  EXPECT_EQ(db_->execute("INSERT INTO T (mName) VALUES('a'); DELETE FROM T"), SQLITE_ERROR);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(db_->execute("INSERT INTO T (mName) VALUES('a'); -- done\n"), SQLITE_OK);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(db_->prepare("SELEKT 1"));
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_ERROR);
  EXPECT_FALSE(db_->lastErrorMessage().empty());
}

TEST_F(SqliteDatabaseTest, TransactionCommitsOrRollsBack) {
  {
    SqliteTransaction tx(*db_);
    ASSERT_TRUE(tx.isActive());
    ASSERT_EQ(db_->execute("INSERT INTO T (mName) VALUES(?)", {"kept"}), SQLITE_OK);
    EXPECT_EQ(tx.commit(), SQLITE_OK);
  }
  {
    SqliteTransaction tx(*db_);
    ASSERT_EQ(db_->execute("INSERT INTO T (mName) VALUES(?)", {"dropped"}), SQLITE_OK);
    // A later step fails: leaving the scope without commit undoes the first.
    ASSERT_NE(db_->execute("INSERT INTO Missing VALUES(1)"), SQLITE_OK);
  }
  EXPECT_FALSE(db_->inTransaction());
  auto stmt = db_->prepare("SELECT mName FROM T");
  ASSERT_TRUE(stmt);
  ASSERT_EQ(stmt->step(), SQLITE_ROW);
  EXPECT_EQ(stmt->getText("mName"), "kept");
  EXPECT_EQ(stmt->step(), SQLITE_DONE);
}

// A second connection holding the write lock makes a writer wait and then give up, leaving
// nothing half-written.
TEST_F(SqliteDatabaseTest, BusyWriterGivesUpCleanly) {
  SqliteDatabase::Options options;
  // A short wait keeps the test quick, since the lock is not released while blocked is trying.
  options.busyTimeoutMs = 10;
  auto other = SqliteDatabase::open(db_->path(), options);
  ASSERT_NE(other, nullptr);
  SqliteTransaction holder(*db_);
  ASSERT_TRUE(holder.isActive());
  // Nothing has been written yet, so SQLITE_BUSY at this point shows that a transaction takes the
  // write lock when it begins, not at its first write.
  SqliteTransaction blocked(*other);
  EXPECT_FALSE(blocked.isActive());
  EXPECT_EQ(blocked.beginCode(), SQLITE_BUSY);
  EXPECT_EQ(blocked.commit(), SQLITE_MISUSE);
}

// close shuts the database object to new work, but a statement prepared earlier must still be able
// to read its rows.
TEST_F(SqliteDatabaseTest, StatementOutlivesClose) {
  ASSERT_EQ(db_->execute("INSERT INTO T (mName) VALUES('x')"), SQLITE_OK);
  auto stmt = db_->prepare("SELECT mName FROM T");
  ASSERT_TRUE(stmt);
  db_->close();
  EXPECT_FALSE(db_->isOpen());
  EXPECT_EQ(db_->execute("SELECT 1"), SQLITE_MISUSE);
  ASSERT_EQ(stmt->step(), SQLITE_ROW);
  EXPECT_EQ(stmt->getText("mName"), "x");
}

TEST(SqliteValueTest, IntegersOfEveryWidthStayWhole) {
  EXPECT_EQ(SqliteValue(uint64_t{5'000'000'000}).asInt64(), 5'000'000'000);
  EXPECT_EQ(SqliteValue(int32_t{-3}).asInt64(), -3);
  EXPECT_EQ(SqliteValue(std::optional<int64_t>{}).type(), SqliteValue::Type::kNull);
  EXPECT_EQ(SqliteValue("t").asText(), "t");
  // Text is not converted to a number; asking for the wrong type gives nothing.
  EXPECT_EQ(SqliteValue("t").asInt64(), std::nullopt);
}

}  // namespace
}  // namespace tw
