// Opens Spider.db in the peer store and makes its tables by kind. Each user opens its own
// connection and closes it when done; nothing keeps one open between operations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tw {

class SqliteDatabase;
class TpFileManager;

enum DBTableType : int32_t {
  DBTableTypeHistory = 1,
  DBTableTypeFile = 2,
  DBTableTypeTask = 3,  // TaskTable, then TaskFileTable
};

class DBSupport {
 public:
  // The store of the application's documents folder, or the given one.
  DBSupport();
  explicit DBSupport(std::shared_ptr<const TpFileManager> files);

  // Makes the "DB/" folder and opens (or makes) the file; nullptr when that fails. The
  // connection is kept: getDB() answers it.
  std::shared_ptr<SqliteDatabase> createDB();
  std::shared_ptr<SqliteDatabase> getDB() const { return mDB; }
  std::string databasePath() const;

  // Runs the creation statements of the kind; SQLITE_OK, or the first failure (SQLITE_MISUSE
  // for a missing database, SQLITE_NOTFOUND for another kind).
  static int createTables(SqliteDatabase* db, int32_t type);
  static void CloseDB(SqliteDatabase* db);

 private:
  std::shared_ptr<const TpFileManager> mFiles;
  std::shared_ptr<SqliteDatabase> mDB;
};

}  // namespace tw
