// One connection to an SQLite file. Statements take their values only as bound arguments, so
// no text from outside ever becomes SQL. A connection is used by one thread at a time; every
// user opens its own. Results are SQLite's codes (SQLITE_OK or an error), never exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/SqliteStatement.h"
#include "common/db/SqliteValue.h"

struct sqlite3;

namespace tw {

class SqliteDatabase {
  struct PassKey {};

 public:
  struct Options {
    bool create = true;        // make the file, and the folders above it, when missing
    bool readOnly = false;     //
    int busyTimeoutMs = 5000;  // how long a statement waits for another connection's lock
  };

  // nullptr when the file cannot be opened (or made).
  static std::shared_ptr<SqliteDatabase> open(const std::string& path, const Options& options);
  static std::shared_ptr<SqliteDatabase> open(const std::string& path) {
    return open(path, Options{});
  }
  static std::shared_ptr<SqliteDatabase> openInMemory();

  SqliteDatabase(PassKey, std::shared_ptr<sqlite3> db, std::string path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // The connection ends once the last statement made on it is gone as well.
  void close();
  bool isOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }

  // One statement; text after it is refused (SQLITE_ERROR), so a second statement can never
  // ride along. nullopt on failure, with the reason in lastErrorCode()/lastErrorMessage().
  std::optional<SqliteStatement> prepare(std::string_view sql);
  // Prepares, binds and steps one statement to its end.
  int execute(std::string_view sql, const std::vector<SqliteValue>& args = {});
  // Several statements without arguments, for fixed texts of the program's own.
  int executeScript(const std::string& sql);

  int setBusyTimeout(int milliseconds);
  int64_t lastInsertRowId() const;
  int64_t changes() const;  // rows changed by the last statement
  bool inTransaction() const;
  int lastErrorCode() const;
  std::string lastErrorMessage() const;

 private:
  std::shared_ptr<sqlite3> db_;
  std::string path_;
  int lastError_ = 0;
};

}  // namespace tw
