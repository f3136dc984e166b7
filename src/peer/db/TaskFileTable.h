// The file rows of the transfer history (TaskFileTable of Spider.db). Every operation does
// nothing, answering nullopt, 0 or an error code, when the database is missing or closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "peer/db/TaskTableFileItem.h"

namespace tw {

class SqliteDatabase;

class TaskFileTable {
 public:
  static constexpr const char* kCreateSql =
      "CREATE TABLE IF NOT EXISTS TaskFileTable (ID integer PRIMARY KEY AUTOINCREMENT,mPeerId "
      "text, mCloudPath text, mName text, mSize integer, mFullLocalPath text,mProgress "
      "integer,mSpeed integer,mStatus integer,mTaskType integer,mGroupID text,mDate text,mError "
      "integer)";

  static int insertItem(const TaskTableFileItem& item, SqliteDatabase* db);
  // In table (insertion) order.
  static std::optional<std::vector<TaskTableFileItem>> getItems(SqliteDatabase* db,
                                                                std::string_view peerId);
  static int64_t getItemsCount(SqliteDatabase* db, std::string_view peerId);
  static int deleteItem(SqliteDatabase* db, std::string_view groupId);
  // The peer's rows without a batch id for the file at `fullLocalPath` (rows written before
  // batches had ids: they can only be told apart by their file).
  static int deleteUngroupedItem(SqliteDatabase* db, std::string_view peerId,
                                 std::string_view fullLocalPath);
};

}  // namespace tw
