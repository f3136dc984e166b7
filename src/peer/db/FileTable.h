// The album-backup records (FileTable of Spider.db). Every operation does nothing, answering
// nullopt or an error code, when the database is missing or closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer/db/FileTableItem.h"

namespace tw {

class SqliteDatabase;

class FileTable {
 public:
  static constexpr const char* kCreateSql =
      "CREATE TABLE IF NOT EXISTS FileTable (ID integer PRIMARY KEY  AUTOINCREMENT,mUrl text, "
      "mFileName text, mCID text, mGCID text,mFileSize integer,mLocalPath text,mThumbnailPath "
      "text,mGroup text, mFileType integer, mCreateDate text)";
  // Every export looks its photo up by address and every drive check by content id; without
  // these each lookup reads the whole table. An index changes no stored row.
  static constexpr const char* kUrlIndexSql =
      "CREATE INDEX IF NOT EXISTS FileTable_mUrl ON FileTable (mUrl)";
  static constexpr const char* kCidIndexSql =
      "CREATE INDEX IF NOT EXISTS FileTable_mCID ON FileTable (mCID)";

  // Results are SQLite codes: SQLITE_OK when the row is written.
  static int insertItem(const FileTableItem& item, SqliteDatabase* db);
  // Rewrites every field but the URL on the rows of the item's URL.
  static int updateItem(const FileTableItem& item, SqliteDatabase* db);
  static std::optional<std::vector<FileTableItem>> getItems(SqliteDatabase* db);
  static std::optional<std::vector<FileTableItem>> getItemsURL(SqliteDatabase* db,
                                                               std::string_view url);
  static std::optional<std::vector<FileTableItem>> getItemsCid(SqliteDatabase* db,
                                                               std::string_view cid);

  // The URL as stored: its text with percent escapes resolved (an escape that is not two hex
  // digits stays as written).
  static std::string storedUrlText(std::string_view url);
};

}  // namespace tw
