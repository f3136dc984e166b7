// Beside each album-backup record (FileTable, same address), what told the photo's version when
// it was exported, such as its file's size and modification time, so that an export is reused
// only for the photo it was made from. FileTable keeps its own columns as they were; a record
// without a row here is of an unknown version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

class SqliteDatabase;

class FileVersionTable {
 public:
  static constexpr const char* kCreateSql =
      "CREATE TABLE IF NOT EXISTS FileVersionTable (mUrl text PRIMARY KEY, mVersion text)";

  // Sets (or replaces) the version of the record of that address; an SQLite code.
  static int setVersion(SqliteDatabase* db, std::string_view url, std::string_view version);
  // nullopt when none is kept (or the database is missing).
  static std::optional<std::string> getVersion(SqliteDatabase* db, std::string_view url);
};

}  // namespace tw
