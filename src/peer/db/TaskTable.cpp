/*
 * Saves, loads and deletes history heads together with their file rows, which are linked by
 * nothing but an equal mPeerId. Loading first collects the heads and then asks TaskFileTable for
 * the files of each. No transaction is opened here, so without one from the caller a failure
 * halfway leaves the earlier steps in place.
 */
#include "peer/db/TaskTable.h"

#include <sqlite3.h>

#include "common/db/SqliteDatabase.h"
#include "peer/db/TaskFileTable.h"

namespace tw {

namespace {

bool usable(SqliteDatabase* db) { return db && db->isOpen(); }

// Runs one statement for the heads and one more for each head with a peer id, so three such heads
// take four. Two heads with the same peer id would each get the full file list.
std::optional<std::vector<TaskTableItem>> query(SqliteDatabase* db, std::string_view sql,
                                                const std::vector<SqliteValue>& args) {
  if (!usable(db)) return std::nullopt;
  std::vector<TaskTableItem> items;
  {
    auto stmt = db->prepare(sql);
    if (!stmt || stmt->bindAll(args) != SQLITE_OK) return items;
    auto int32Of = [&](const char* column) {
      return static_cast<int32_t>(stmt->getInt64(column).value_or(0));
    };
    while (stmt->step() == SQLITE_ROW) {
      TaskTableItem item;
      item.ID = stmt->getInt64("ID").value_or(0);
      item.mPeerId = stmt->getText("mPeerId");
      item.mDeviceName = stmt->getText("mDeviceName");
      item.mType = int32Of("mType");
      item.mStatus = int32Of("mStatus");
      item.mDeviceType = int32Of("mDeviceType");
      if (auto text = stmt->getText("mModifyIcon")) {
        item.mModifyIcon = DBDateFormat::dateFromString(*text);
      }
      items.push_back(std::move(item));
    }
  }  // the query is finished before the file rows are read
  for (auto& item : items) {
    // Without a peer id there is nothing to look files up by, so the list stays empty.
    if (!item.mPeerId) continue;
    item.mFileList =
        TaskFileTable::getItems(db, *item.mPeerId).value_or(std::vector<TaskTableFileItem>{});
  }
  return items;
}

}  // namespace

int TaskTable::insertItem(const TaskTableItem& item, SqliteDatabase* db) {
  if (!usable(db)) return SQLITE_MISUSE;
  SqliteValue modified;
  if (item.mModifyIcon) modified = SqliteValue(DBDateFormat::stringFromDate(*item.mModifyIcon));
  int rc = db->execute(
      "INSERT INTO TaskTable (mPeerId,mDeviceName,mType,mStatus,mDeviceType,mModifyIcon) "
      "VALUES(?,?,?,?,?,?)",
      {item.mPeerId, item.mDeviceName, item.mType, item.mStatus, item.mDeviceType, modified});
  for (const auto& file : item.mFileList) {
    // Tested before each file, so a failed head insert also skips the files. Each file keeps its
    // own mPeerId; one that differs from the head's would not be loaded with this head.
    if (rc != SQLITE_OK) break;
    rc = TaskFileTable::insertItem(file, db);
  }
  return rc;
}

std::optional<std::vector<TaskTableItem>> TaskTable::getItems(SqliteDatabase* db) {
  return query(db, "SELECT * FROM TaskTable", {});
}

std::optional<std::vector<TaskTableItem>> TaskTable::getItemsPeerId(SqliteDatabase* db,
                                                                    std::string_view peerId) {
  return query(db, "SELECT * FROM TaskTable WHERE (mPeerId=?)", {peerId});
}

int TaskTable::deleteItem(SqliteDatabase* db, std::string_view peerId) {
  if (!usable(db)) return SQLITE_MISUSE;
  // Files go first, so if this fails the head is still there and the deletion can be tried again.
  const int rc = db->execute("DELETE FROM TaskFileTable WHERE (mPeerId=?)", {peerId});
  if (rc != SQLITE_OK) return rc;
  return db->execute("DELETE FROM TaskTable WHERE (mPeerId=?)", {peerId});
}

}  // namespace tw
