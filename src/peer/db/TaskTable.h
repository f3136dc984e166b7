// The heads of the transfer history (TaskTable of Spider.db), one per peer, with their file
// rows. Every operation does nothing, answering nullopt or an error code, when the database is
// missing or closed. Callers that change several rows wrap them in one transaction.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "peer/db/TaskTableItem.h"

namespace tw {

class SqliteDatabase;

class TaskTable {
 public:
  static constexpr const char* kCreateSql =
      "CREATE TABLE IF NOT EXISTS TaskTable (ID integer PRIMARY KEY  AUTOINCREMENT,mPeerId text, "
      "mDeviceName text, mType integer, mStatus integer, mDeviceType integer, mModifyIcon text)";

  // The head, then each file row in order; stops at the first failure and answers its code.
  static int insertItem(const TaskTableItem& item, SqliteDatabase* db);
  static std::optional<std::vector<TaskTableItem>> getItems(SqliteDatabase* db);
  static std::optional<std::vector<TaskTableItem>> getItemsPeerId(SqliteDatabase* db,
                                                                  std::string_view peerId);
  // The peer's file rows, then its head.
  static int deleteItem(SqliteDatabase* db, std::string_view peerId);
};

}  // namespace tw
