// One prepared statement. Arguments are bound by position ("?" is 1, 2, ...), never pasted
// into the text; the current row's columns are read by name. Results are SQLite's own codes
// (SQLITE_OK, SQLITE_ROW, SQLITE_DONE or an error).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/SqliteValue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tw {

class SqliteStatement {
 public:
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  int parameterCount() const;
  int bind(int index, const SqliteValue& value);
  // Resets the statement and binds the values to "?" 1..n; a count that does not match the
  // statement's parameters is SQLITE_RANGE.
  int bindAll(const std::vector<SqliteValue>& values);

  int step();     // SQLITE_ROW while rows come, then SQLITE_DONE
  int execute();  // steps to the end: SQLITE_OK, or the error that stopped it
  int reset();    // ready to run again; bindings are kept

  // The current row, after step() answered SQLITE_ROW.
  int columnCount() const;
  std::string columnName(int index) const;
  // Names match without case, as SQL names do; nullopt for a name the result does not have.
  std::optional<int> columnIndex(std::string_view name) const;
  // True for NULL and for a column the result does not have.
  bool isNull(std::string_view name) const;
  // nullopt for NULL or a missing column; other types are converted as SQLite converts them.
  std::optional<int64_t> getInt64(std::string_view name) const;
  std::optional<double> getDouble(std::string_view name) const;
  std::optional<std::string> getText(std::string_view name) const;
  std::optional<SqliteValue::Blob> getBlob(std::string_view name) const;
  // The column as stored, null for a missing column.
  SqliteValue getValue(std::string_view name) const;

 private:
  friend class SqliteDatabase;
  SqliteStatement(std::shared_ptr<sqlite3> db, sqlite3_stmt* stmt);
  void finalize();

  std::shared_ptr<sqlite3> db_;  // keeps the connection open while the statement lives
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tw
