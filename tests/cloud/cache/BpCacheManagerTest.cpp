/*
 * Checks the on-disk cache that keeps one SQLite row and one body file for each pair of address
 * and login flag. Each test works in its own temporary folder, writes through BpCacheManager and
 * compares what the manager reads back, in several tests also with the raw table or the folder's
 * contents. Row and file can drift apart, so the tests pin down which of them decides in each
 * case: a missing file hides the body but not the date. The database must be opened before any
 * write can succeed.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cloud/cache/BpCacheManager.h"
#include "cloud/util/Util.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Copies the characters only; no terminating zero ends up in the body.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

class BpCacheManagerTest : public ::testing::Test {
 protected:
  // Process id and test name keep parallel runs apart. The folder is emptied first because a run
  // that crashed under the same id never reached TearDown.
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("tw-cache-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Reads the database with SQLite directly, not through the class under test.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::vector<std::string>> out;
    // Read-only mode without the create flag means a missing database fails here and is not made
    // by the check itself.
    EXPECT_EQ(sqlite3_open_v2((home_ / ":bpdb.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    // If the statement did not compile, st is still null and the loop is skipped; the expectation
    // above has already failed.
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const auto* t = sqlite3_column_text(st, c);
        // A NULL column comes back as a null pointer, which std::string cannot take. The word NULL
        // stands in, so a row without a date can be compared as text.
        row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(row);
    }
    // The statement has to go before the connection: sqlite3_close refuses to close while one is
    // still open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  fs::path home_;
};

// The inner scopes end each manager before the file is read from outside. The second open must
// find the table, the row and its date as they were.
TEST_F(BpCacheManagerTest, FirstOpenMakesTheTableAndTheSecondCreatesNothing) {
  {
    BpCacheManager m(home_);
    ASSERT_TRUE(m.openDatabase());
    EXPECT_TRUE(fs::exists(home_ / ":bpdb.db"));
    EXPECT_TRUE(m.writeCacheForUrl("http://h/a", std::string("D1"), bytesOf("x"), false));
  }
  using R = std::vector<std::vector<std::string>>;
  // SQLite keeps the CREATE statement as it was written, so this text must match the manager's own
  // down to the spaces.
  const R schema = {{"table", "BpTable",
                     "CREATE TABLE BpTable (id text PRIMARY KEY, url text, path text, date text, "
                     "islogin int)"}};
  EXPECT_EQ(rows("SELECT type, name, sql FROM sqlite_master WHERE type='table'"), schema);
  {
    BpCacheManager again(home_);
    ASSERT_TRUE(again.openDatabase());
    EXPECT_EQ(again.getDateTimeByUrl("http://h/a", false), "D1");
  }
  EXPECT_EQ(rows("SELECT type, name, sql FROM sqlite_master WHERE type='table'"), schema);
  EXPECT_EQ(rows("SELECT count(*) FROM BpTable"), (R{{"1"}}));
}

TEST_F(BpCacheManagerTest, AnEmptyLeftoverFileStillGetsItsTable) {
  // Leaves a file of zero bytes. The file's existence therefore cannot be taken as a sign that the
  // table is there.
  std::ofstream(home_ / ":bpdb.db").close();
  BpCacheManager m(home_);
  ASSERT_TRUE(m.openDatabase());
  EXPECT_TRUE(m.writeCacheForUrl("http://h/a", std::nullopt, bytesOf("x"), false));
  EXPECT_TRUE(m.isExistCache("http://h/a", false));
}

// The flag is appended to the address as "0" or "1" before hashing. The same address thus has two
// records and two body files that never overwrite each other, each file named by its key.
TEST_F(BpCacheManagerTest, KeysAreTheDigestOfAddressAndFlag) {
  const std::string url = "http://127.0.0.1:1/aboutUser/getBasicInfo?&userId=7&type=ipad";
  EXPECT_EQ(BpCacheManager::makePrimaryIdKey(url, false), Util::md5(url + "0"));
  EXPECT_EQ(BpCacheManager::makePrimaryIdKey(url, true), Util::md5(url + "1"));

  BpCacheManager m(home_);
  ASSERT_TRUE(m.openDatabase());
  ASSERT_TRUE(m.writeCacheForUrl(url, std::string("Tue, 01 Dec 2026 10:00:00 GMT"),
                                 bytesOf("plain"), false));
  ASSERT_TRUE(m.writeCacheForUrl(url, std::nullopt, bytesOf("login"), true));
  const std::string k0 = Util::md5(url + "0"), k1 = Util::md5(url + "1");
  using R = std::vector<std::vector<std::string>>;
  // Sorting by islogin fixes the order: the plain record first, then the login one with its NULL
  // date.
  EXPECT_EQ(rows("SELECT id, url, path, date, islogin FROM BpTable ORDER BY islogin"),
            (R{{k0, url, (home_ / k0).string(), "Tue, 01 Dec 2026 10:00:00 GMT", "0"},
               {k1, url, (home_ / k1).string(), "NULL", "1"}}));
  EXPECT_EQ(m.getCacheByUrl(url, false), bytesOf("plain"));
  EXPECT_EQ(m.getCacheByUrl(url, true), bytesOf("login"));
  EXPECT_EQ(m.getDateTimeByUrl(url, true), std::nullopt) << "a NULL date is no date";
}

// Writing to an existing record replaces the body but leaves its date alone: "first" survives the
// write that brings "second". Only saveDateTimeForUrl changes it.
TEST_F(BpCacheManagerTest, AShorterSecondBodyReplacesTheWholeFileAndTheDateStays) {
  BpCacheManager m(home_);
  ASSERT_TRUE(m.openDatabase());
  // The quote, semicolon and dashes would break a statement that had the address pasted into its
  // text.
  const std::string url = "http://h/p?q='1';--";
  ASSERT_TRUE(m.writeCacheForUrl(url, std::string("first"), bytesOf("a much longer body"), false));
  ASSERT_TRUE(m.writeCacheForUrl(url, std::string("second"), bytesOf("short"), false));
  EXPECT_EQ(m.getCacheByUrl(url, false), bytesOf("short"));
  EXPECT_EQ(m.getDateTimeByUrl(url, false), "first");
  // An empty body is still a cached one: the reader returns zero bytes, not nullopt, and the
  // record exists.
  ASSERT_TRUE(m.writeCacheForUrl(url, std::nullopt, {}, false));
  EXPECT_EQ(m.getCacheByUrl(url, false), Bytes{}) << "an empty body is an empty file";
  EXPECT_TRUE(m.isExistCache(url, false));

  EXPECT_TRUE(m.saveDateTimeForUrl(url, "third", false));
  EXPECT_EQ(m.getDateTimeByUrl(url, false), "third");
}

TEST_F(BpCacheManagerTest, AMissingBodyFileCountsAsAbsentUntilTheNextWrite) {
  BpCacheManager m(home_);
  ASSERT_TRUE(m.openDatabase());
  ASSERT_TRUE(m.writeCacheForUrl("u", std::string("d"), bytesOf("body"), false));
  // Removes only the file and leaves the row, as if something else had cleaned the folder. The
  // date still comes from the row, while existence and body depend on the file.
  fs::remove(home_ / BpCacheManager::makePrimaryIdKey("u", false));
  EXPECT_FALSE(m.isExistCache("u", false));
  EXPECT_EQ(m.getCacheByUrl("u", false), std::nullopt);
  EXPECT_EQ(m.getDateTimeByUrl("u", false), "d");
  // The row is already there, so this write has to put the file back and not just touch the table.
  ASSERT_TRUE(m.writeCacheForUrl("u", std::nullopt, bytesOf("again"), false));
  EXPECT_EQ(m.getCacheByUrl("u", false), bytesOf("again"));
  EXPECT_FALSE(m.isExistCache("never written", false));
}

TEST_F(BpCacheManagerTest, BodiesAboveTheLimitAreNotKeptAndDropTheOldOne) {
  BpCacheManager m(home_);
  ASSERT_TRUE(m.openDatabase());
  // The limit is inclusive: exactly kMaxCachedBodySize bytes are kept, one more is refused.
  const Bytes atLimit(BpCacheManager::kMaxCachedBodySize, 'a');
  const Bytes above(BpCacheManager::kMaxCachedBodySize + 1, 'b');
  EXPECT_TRUE(m.writeCacheForUrl("u", std::string("d1"), atLimit, false));
  EXPECT_EQ(m.getCacheByUrl("u", false), atLimit);
  // A larger answer for the same address: the kept one would no longer be the server's.
  EXPECT_FALSE(m.writeCacheForUrl("u", std::string("d2"), above, false));
  // The refused write also removes the earlier row, date and file, so a caller cannot be served
  // the old body. For "v", which had no record, the refusal leaves nothing behind, and the table
  // ends up empty.
  EXPECT_FALSE(m.isExistCache("u", false));
  EXPECT_EQ(m.getDateTimeByUrl("u", false), std::nullopt);
  EXPECT_FALSE(fs::exists(home_ / BpCacheManager::makePrimaryIdKey("u", false)));
  EXPECT_FALSE(m.writeCacheForUrl("v", std::nullopt, above, false));
  EXPECT_TRUE(rows("SELECT id FROM BpTable").empty());
}

TEST_F(BpCacheManagerTest, TheTableKeepsTheNewestRecordsWithinItsBound) {
  BpCacheManager m(home_);
  ASSERT_TRUE(m.openDatabase());
  // Forty more than the bound: addresses 0 to 39 must be pushed out, and 40 is the oldest one
  // kept.
  const int total = static_cast<int>(BpCacheManager::kMaxRecords) + 40;
  for (int i = 0; i < total; ++i) {
    ASSERT_TRUE(m.writeCacheForUrl("http://h/image?cachetime=" + std::to_string(i), std::nullopt,
                                   bytesOf("picture"), false));
  }
  // Rewriting a kept address adds no record.
  ASSERT_TRUE(m.writeCacheForUrl("http://h/image?cachetime=" + std::to_string(total - 1),
                                 std::nullopt, bytesOf("again"), false));
  // The rewrite came when the table was full. Had it counted as a new record, address 40 would
  // have been dropped too.
  EXPECT_EQ(rows("SELECT count(*) FROM BpTable")[0][0],
            std::to_string(BpCacheManager::kMaxRecords));
  EXPECT_FALSE(m.isExistCache("http://h/image?cachetime=0", false));
  EXPECT_FALSE(m.isExistCache("http://h/image?cachetime=39", false));
  EXPECT_TRUE(m.isExistCache("http://h/image?cachetime=40", false));
  EXPECT_TRUE(m.isExistCache("http://h/image?cachetime=" + std::to_string(total - 1), false));
  size_t bodies = 0;
  // The comparison adds 1 for each entry other than the database, so any stray file in the folder
  // would also raise the count.
  for (auto& e : fs::directory_iterator(home_)) bodies += e.path().filename() != ":bpdb.db";
  EXPECT_EQ(bodies, static_cast<size_t>(BpCacheManager::kMaxRecords)) << "pruned bodies go too";
}

TEST_F(BpCacheManagerTest, ADatabaseThatCannotOpenFindsNothingAndStoresNothing) {
  // SQLite cannot open a directory as a database. The manager must then answer each call with
  // false or nullopt and not fail harder.
  fs::create_directories(home_ / ":bpdb.db");  // a folder where the file should be
  BpCacheManager m(home_);
  EXPECT_FALSE(m.openDatabase());
  EXPECT_FALSE(m.isOpen());
  EXPECT_FALSE(m.writeCacheForUrl("u", std::nullopt, bytesOf("b"), false));
  EXPECT_FALSE(m.isExistCache("u", false));
  EXPECT_EQ(m.getDateTimeByUrl("u", false), std::nullopt);
}

}  // namespace
}  // namespace tw
