// The message history table. Nothing reads or writes it; it is made only when asked for by
// type, and its text is kept for files that already hold it.
#pragma once

namespace tw {

class HistoryRecordTable {
 public:
  static constexpr const char* kCreateSql =
      "CREATE TABLE IF NOT EXISTS HistoryTable (ID integer PRIMARY KEY  "
      "AUTOINCREMENT,TypeMessage integer,Name text,Message text,Date text)";
};

}  // namespace tw
