/*
 * Keeps HTTP response bodies on disk, with an SQLite table as their index. An address and its
 * login flag are hashed to a key, the key finds a row, and the row's path leads to the body file,
 * so a lookup succeeds only when both row and file are there. Writing goes the other way: the row
 * is made first if it is missing, old rows are pruned, then the body is replaced. The database
 * must have been opened before use; without it lookups return none and writes return false.
 */
#include "cloud/cache/BpCacheManager.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "cloud/util/Util.h"
#include "rt/AppHome.h"
#include "rt/AtomicFile.h"
#include "rt/Log.h"

namespace tw {

// The static is initialised once, even with several first callers. A failed open is not retried:
// the shared object then stays closed and simply caches nothing.
std::shared_ptr<BpCacheManager> BpCacheManager::defaultManager() {
  static const std::shared_ptr<BpCacheManager> instance = [] {
    auto m = std::make_shared<BpCacheManager>(rt::appHome());
    m->openDatabase();
    return m;
  }();
  return instance;
}

BpCacheManager::BpCacheManager(std::filesystem::path homeFolder)
    : mHomeFolder(std::move(homeFolder)),
      mDatabasePath(mHomeFolder / kDatabaseName),
      mBodyFolder(mHomeFolder) {}

// Exactly one flag character is appended, so the two variants of one address get different keys
// and two different addresses never hash the same text: "x" with login gives "x1", while "x1"
// without login gives "x10".
std::string BpCacheManager::makePrimaryIdKey(std::string_view url, bool isLogin) {
  std::string text(url);
  text += isLogin ? '1' : '0';
  return Util::md5(text);
}

bool BpCacheManager::openDatabase() {
  rt::ensureDirectory(mHomeFolder);
  mDb = SqliteDatabase::open(mDatabasePath.string());
  if (!mDb) {
    rt::logf("response cache: cannot open %s", mDatabasePath.string().c_str());
    return false;
  }
  // The table is made whenever it is missing, not only with a new file: a file left empty by
  // an interrupted first run would otherwise refuse every insert for ever.
  auto probe = mDb->prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=?");
  if (!probe || probe->bindAll({std::string(kTableName)}) != SQLITE_OK) {
    mDb.reset();
    return false;
  }
  const int step = probe->step();
  // SQLITE_ROW means the table is already there and SQLITE_DONE means it is not, so only the
  // latter creates it. Any other result is an error and closes the database, which makes isOpen()
  // false for the later calls.
  if (step != SQLITE_ROW && (step != SQLITE_DONE || !createDatabaseTable(kTableName))) {
    mDb.reset();
    return false;
  }
  return true;
}

bool BpCacheManager::createDatabaseTable(const std::string& tableName) {
  return mDb->execute("CREATE TABLE " + tableName +
                      " (id text PRIMARY KEY, url text, path text, date text, islogin int)") ==
         SQLITE_OK;
}

bool BpCacheManager::insertOneRecordToTable(const std::string& /*tableName*/,
                                            const std::string& key, std::string_view url,
                                            const std::string& path,
                                            const std::optional<std::string>& date, bool isLogin) {
  // The id is the primary key, so a second insert for the same key fails; writeCacheForUrl looks
  // for the key first. A missing date is passed on as none.
  return mDb->execute("INSERT INTO BpTable (id,url,path,date,islogin) VALUES(?,?,?,?,?)",
                      {key, url, path, date, isLogin ? 1 : 0}) == SQLITE_OK;
}

// A column name cannot be a bound parameter, so it is joined into the SQL. Callers must pass a
// fixed column name, never outside text; the key is bound.
std::optional<std::string> BpCacheManager::textById(const char* column, const std::string& key) {
  if (!isOpen()) return std::nullopt;
  auto query = mDb->prepare(std::string("SELECT ") + column + " FROM BpTable WHERE id=?");
  if (!query || query->bindAll({key}) != SQLITE_OK || query->step() != SQLITE_ROW)
    return std::nullopt;
  return query->getText(column);
}

bool BpCacheManager::ifPrimaryIdKeyExist(const std::string& key) {
  return textById("id", key).has_value();
}

std::optional<std::string> BpCacheManager::getCacheFilePathById(const std::string& key) {
  return textById("path", key);
}

std::optional<std::string> BpCacheManager::getDateTimeById(const std::string& key) {
  return textById("date", key);
}

bool BpCacheManager::saveDateTimeForId(const std::string& key, const std::string& date) {
  // This updates but never inserts. An UPDATE that matches no row is no error in SQLite, so true
  // does not prove that the record exists.
  return isOpen() && mDb->execute("UPDATE BpTable SET date=? WHERE id=?", {date, key}) == SQLITE_OK;
}

bool BpCacheManager::isFileExist(const std::string& path) {
  std::error_code ec;
  // The error_code form reports failures as false instead of throwing. A directory at that path is
  // false too.
  return std::filesystem::is_regular_file(path, ec);
}

bool BpCacheManager::isExistCache(std::string_view url, bool isLogin) {
  auto path = getCacheFilePathById(makePrimaryIdKey(url, isLogin));
  return path && isFileExist(*path);
}

std::optional<std::vector<uint8_t>> BpCacheManager::getCacheByUrl(std::string_view url,
                                                                  bool isLogin) {
  auto path = getCacheFilePathById(makePrimaryIdKey(url, isLogin));
  if (!path || !isFileExist(*path)) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty vector, which is different from none: the body is cached and has
  // no bytes.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// For a known key the date argument is not used; a caller with a newer date has to store it
// through saveDateTimeForUrl.
bool BpCacheManager::writeCacheForUrl(std::string_view url, const std::optional<std::string>& date,
                                      std::span<const uint8_t> data, bool isLogin) {
  if (!isOpen()) return false;
  const std::string key = makePrimaryIdKey(url, isLogin);
  if (data.size() > kMaxCachedBodySize) {
    removeRecord(key);
    return false;
  }
  if (!ifPrimaryIdKeyExist(key)) {
    const std::string path = (mBodyFolder / key).string();
    if (!insertOneRecordToTable(kTableName, key, url, path, date, isLogin)) return false;
    // Pruning is needed only after an insert, as replacing a body adds no row. The new row has the
    // highest rowid, so it is not among those removed.
    prune();
  }
  // The path is read back from the row, so new and existing records are written the same way. If
  // the write then fails the row stays, and isExistCache still checks for the file.
  auto path = getCacheFilePathById(key);
  if (!path) return false;
  // Replaced whole, so that a shorter body never keeps the tail of a longer one and a reader
  // never sees half of it.
  return rt::writeFileAtomically(
      *path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

void BpCacheManager::removeRecord(const std::string& key) {
  // Only the body file this cache names after the key: the stored path is not trusted to
  // point anywhere else.
  std::error_code ec;
  // A file that is already gone or cannot be removed does not stop the row from being deleted. The
  // callers have made sure that the database is open.
  std::filesystem::remove(mBodyFolder / key, ec);
  mDb->execute("DELETE FROM BpTable WHERE id=?", {key});
}

void BpCacheManager::prune() {
  auto count = mDb->prepare("SELECT count(*) AS n FROM BpTable");
  if (!count || count->step() != SQLITE_ROW) return;
  // With 257 rows and a limit of 256 the excess is 1, so one row goes. At 256 or fewer nothing is
  // done.
  const int64_t excess = count->getInt64("n").value_or(0) - kMaxRecords;
  if (excess <= 0) return;
  std::vector<std::string> oldest;
  // Rowid order is insertion order here, so age counts from the first insert; reading or rewriting
  // a record does not make it younger.
  auto query = mDb->prepare("SELECT id FROM BpTable ORDER BY rowid LIMIT ?");
  if (!query || query->bindAll({excess}) != SQLITE_OK) return;
  while (query->step() == SQLITE_ROW) {
    if (auto id = query->getText("id")) oldest.push_back(std::move(*id));
  }
  // The ids are collected first, so that no row is deleted while the query is still stepping
  // through the table.
  for (const auto& key : oldest) removeRecord(key);
}

std::optional<std::string> BpCacheManager::getDateTimeByUrl(std::string_view url, bool isLogin) {
  return getDateTimeById(makePrimaryIdKey(url, isLogin));
}

bool BpCacheManager::saveDateTimeForUrl(std::string_view url, const std::string& date,
                                        bool isLogin) {
  return saveDateTimeForId(makePrimaryIdKey(url, isLogin), date);
}

}  // namespace tw
