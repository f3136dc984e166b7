#include "peer/db/TaskFileTable.h"

#include <sqlite3.h>

#include "common/db/SqliteDatabase.h"

namespace tw {

namespace {

bool usable(SqliteDatabase* db) { return db && db->isOpen(); }

}  // namespace

int TaskFileTable::insertItem(const TaskTableFileItem& item, SqliteDatabase* db) {
  if (!usable(db)) return SQLITE_MISUSE;
  SqliteValue date;
  if (item.mDate) date = SqliteValue(DBDateFormat::stringFromDate(*item.mDate));
  // The twelve values must stay in the order of the column list. The row is stored under the
  // file's own mPeerId, which getItems later searches for.
  return db->execute(
      "INSERT INTO TaskFileTable "
      "(mPeerId,mCloudPath,mName,mSize,mFullLocalPath,mProgress,mSpeed,mStatus,mTaskType,"
      "mGroupID,mDate,mError) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
      {item.mPeerId, item.mCloudPath, item.mName, item.mSize, item.mFullLocalPath, item.mProgress,
       item.mSpeed, item.mStatus, item.mTaskType, item.mGroupID, date, item.mError});
}

std::optional<std::vector<TaskTableFileItem>> TaskFileTable::getItems(SqliteDatabase* db,
                                                                      std::string_view peerId) {
  if (!usable(db)) return std::nullopt;
  std::vector<TaskTableFileItem> items;
  auto stmt = db->prepare("SELECT * FROM TaskFileTable WHERE (mPeerId=?)");
  if (!stmt || stmt->bindAll({peerId}) != SQLITE_OK) return items;
  // For the columns whose fields are 32 bits wide; a column without a value gives 0. Size and
  // progress are read directly because they keep all 64 bits.
  auto int32Of = [&](const char* column) {
    return static_cast<int32_t>(stmt->getInt64(column).value_or(0));
  };
  while (stmt->step() == SQLITE_ROW) {
    TaskTableFileItem item;
    item.ID = stmt->getInt64("ID").value_or(0);
    item.mPeerId = stmt->getText("mPeerId");
    item.mCloudPath = stmt->getText("mCloudPath");
    item.mName = stmt->getText("mName");
    item.mSize = stmt->getInt64("mSize").value_or(0);
    item.mFullLocalPath = stmt->getText("mFullLocalPath");
    item.mProgress = stmt->getInt64("mProgress").value_or(0);
    item.mSpeed = int32Of("mSpeed");
    item.mStatus = int32Of("mStatus");
    item.mTaskType = int32Of("mTaskType");
    item.mGroupID = stmt->getText("mGroupID");
    if (auto text = stmt->getText("mDate")) item.mDate = DBDateFormat::dateFromString(*text);
    item.mError = int32Of("mError");
    items.push_back(std::move(item));
  }
  return items;
}

// Counts by stepping through the matching rows, so the cost grows with their number. A closed
// database or a failed statement also gives 0, so 0 alone does not prove that the peer has no
// files.
int64_t TaskFileTable::getItemsCount(SqliteDatabase* db, std::string_view peerId) {
  if (!usable(db)) return 0;
  auto stmt = db->prepare("SELECT * FROM TaskFileTable WHERE mPeerId=?");
  if (!stmt || stmt->bindAll({peerId}) != SQLITE_OK) return 0;
  int64_t count = 0;
  while (stmt->step() == SQLITE_ROW) ++count;
  return count;
}

int TaskFileTable::deleteItem(SqliteDatabase* db, std::string_view groupId) {
  if (!usable(db)) return SQLITE_MISUSE;
  // Removes all rows of the group at once. Rows whose mGroupID is NULL stay, since an equality
  // test with NULL is not true in SQL.
  return db->execute("DELETE FROM TaskFileTable WHERE (mGroupID=?)", {groupId});
}

int TaskFileTable::deleteUngroupedItem(SqliteDatabase* db, std::string_view peerId,
                                       std::string_view fullLocalPath) {
  if (!usable(db)) return SQLITE_MISUSE;
  return db->execute(
      "DELETE FROM TaskFileTable WHERE mPeerId=? AND IFNULL(mGroupID,'')='' AND "
      "IFNULL(mFullLocalPath,'')=?",
      {peerId, fullLocalPath});
}

}  // namespace tw
