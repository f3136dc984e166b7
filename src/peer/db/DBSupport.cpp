#include "peer/db/DBSupport.h"

#include <sqlite3.h>

#include "common/db/SqliteDatabase.h"
#include "common/fs/BpFileManager.h"
#include "peer/db/FileTable.h"
#include "peer/db/FileVersionTable.h"
#include "peer/db/HistoryRecordTable.h"
#include "peer/db/TaskFileTable.h"
#include "peer/db/TaskTable.h"
#include "peer/store/TpFileManager.h"

namespace tw {

DBSupport::DBSupport() : DBSupport(TpFileManager::manager()) {}

DBSupport::DBSupport(std::shared_ptr<const TpFileManager> files) : mFiles(std::move(files)) {}

std::string DBSupport::databasePath() const {
  // Joined without a separator, so the folder path must end in a slash.
  return mFiles->getSpiderDbPath() + mFiles->getSpiderDbName();
}

std::shared_ptr<SqliteDatabase> DBSupport::createDB() {
  const std::string folder = mFiles->getSpiderDbPath();
  if (!BpFileManager::mkDir(folder)) return nullptr;
  mDB = SqliteDatabase::open(databasePath());
  return mDB;
}

int DBSupport::createTables(SqliteDatabase* db, int32_t type) {
  if (!db || !db->isOpen()) return SQLITE_MISUSE;
  switch (type) {
    case DBTableTypeHistory:
      return db->execute(HistoryRecordTable::kCreateSql);
    case DBTableTypeFile:
      for (const char* sql : {FileTable::kCreateSql, FileTable::kUrlIndexSql,
                              FileTable::kCidIndexSql, FileVersionTable::kCreateSql}) {
        if (const int rc = db->execute(sql); rc != SQLITE_OK) return rc;
      }
      return SQLITE_OK;
    case DBTableTypeTask: {
      const int rc = db->execute(TaskTable::kCreateSql);
      return rc != SQLITE_OK ? rc : db->execute(TaskFileTable::kCreateSql);
    }
    default:
      return SQLITE_NOTFOUND;
  }
}

void DBSupport::CloseDB(SqliteDatabase* db) {
  if (db) db->close();
}

}  // namespace tw
