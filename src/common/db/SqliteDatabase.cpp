/*
 * Wraps one SQLite connection: the factories open it, prepare() compiles a single statement, and
 * execute() prepares, binds and runs in one go. The connection sits in a shared pointer that
 * prepare() passes on with each statement, so closing this object drops just its own share.
 * Preparing and running record their result in lastError_, which callers read after an empty
 * optional. After close() the methods answer with an error code, 0 or false and do not touch
 * SQLite.
 */
#include "common/db/SqliteDatabase.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace tw {

namespace {

// close_v2 lets statements that still exist finish first; the handle goes with the last one.
std::shared_ptr<sqlite3> adopt(sqlite3* raw) {
  // The deleter also runs for a null pointer, which sqlite3_close_v2 accepts as a no-op.
  return std::shared_ptr<sqlite3>(raw, [](sqlite3* db) { sqlite3_close_v2(db); });
}

// Tells whether anything executable follows the first statement: "; -- done" gives true, "; SELECT
// 2" gives false. A block comment left open runs to the end of the text, as SQLite itself reads
// it.
bool onlyBlanksAndComments(const char* text) {
  if (!text) return true;
  while (*text) {
    const char c = *text;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
      ++text;
    } else if (c == '-' && text[1] == '-') {
      while (*text && *text != '\n') ++text;
    } else if (c == '/' && text[1] == '*') {
      text += 2;
      while (*text && !(text[0] == '*' && text[1] == '/')) ++text;
      if (*text) text += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<SqliteDatabase> SqliteDatabase::open(const std::string& path,
                                                     const Options& options) {
  // SQLite would take an empty path as a request for a private temporary database, and its
  // contents would be lost on closing.
  if (path.empty()) return nullptr;
  if (options.create && !options.readOnly) {
    const auto parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A failure here is not reported by itself; the open below then fails and returns null.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  }
  // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use it at the same
  // time.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  if (options.readOnly) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  auto handle = adopt(raw);  // closes a half-opened handle too
  if (rc != SQLITE_OK || !raw) return nullptr;
  // Keeps to primary result codes: a broken UNIQUE constraint is reported as 19
  // (SQLITE_CONSTRAINT), not 2067, so callers can compare with the plain constants.
  sqlite3_extended_result_codes(raw, 0);
  sqlite3_busy_timeout(raw, options.busyTimeoutMs);
  return std::make_shared<SqliteDatabase>(PassKey{}, std::move(handle), path);
}

std::shared_ptr<SqliteDatabase> SqliteDatabase::openInMemory() {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      ":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto handle = adopt(raw);
  if (rc != SQLITE_OK || !raw) return nullptr;
  return std::make_shared<SqliteDatabase>(PassKey{}, std::move(handle), ":memory:");
}

SqliteDatabase::SqliteDatabase(PassKey, std::shared_ptr<sqlite3> db, std::string path)
    : db_(std::move(db)), path_(std::move(path)) {}

SqliteDatabase::~SqliteDatabase() { close(); }

// Harmless when repeated, as the destructor does after an explicit close.
void SqliteDatabase::close() { db_.reset(); }

std::optional<SqliteStatement> SqliteDatabase::prepare(std::string_view sql) {
  if (!db_) {
    lastError_ = SQLITE_MISUSE;
    return std::nullopt;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc == SQLITE_OK && !stmt) rc = SQLITE_MISUSE;  // nothing but blanks
  if (rc == SQLITE_OK) {
    // The tail of a string_view need not end in NUL: look only inside it.
    const std::string rest(tail, sql.data() + sql.size() - tail);
    // More than one statement is refused, since SQLite compiles just the first and the rest would
    // be dropped silently; executeScript() is for several.
    if (!onlyBlanksAndComments(rest.c_str())) rc = SQLITE_ERROR;
  }
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    lastError_ = rc;
    return std::nullopt;
  }
  lastError_ = SQLITE_OK;
  return SqliteStatement(db_, stmt);
}

int SqliteDatabase::execute(std::string_view sql, const std::vector<SqliteValue>& args) {
  auto stmt = prepare(sql);
  if (!stmt) return lastError_;
  int rc = stmt->bindAll(args);
  // Skipped when binding failed, so the statement does not run with some arguments missing.
  if (rc == SQLITE_OK) rc = stmt->execute();
  lastError_ = rc;
  return rc;
}

int SqliteDatabase::executeScript(const std::string& sql) {
  if (!db_) return lastError_ = SQLITE_MISUSE;
  // Stops at the first error. Statements before it stay in effect unless the script opened a
  // transaction of its own.
  return lastError_ = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

int SqliteDatabase::setBusyTimeout(int milliseconds) {
  if (!db_) return SQLITE_MISUSE;
  return sqlite3_busy_timeout(db_.get(), milliseconds);
}

int64_t SqliteDatabase::lastInsertRowId() const {
  return db_ ? sqlite3_last_insert_rowid(db_.get()) : 0;
}

int64_t SqliteDatabase::changes() const { return db_ ? sqlite3_changes64(db_.get()) : 0; }

// SQLite turns autocommit off at BEGIN and on again at COMMIT or ROLLBACK.
bool SqliteDatabase::inTransaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

int SqliteDatabase::lastErrorCode() const { return lastError_; }

std::string SqliteDatabase::lastErrorMessage() const {
  if (!db_) return "database is closed";
  if (lastError_ == SQLITE_OK) return "";
  // The text describes the latest call on the connection, so read it before making another one.
  const char* message = sqlite3_errmsg(db_.get());
  return message ? message : sqlite3_errstr(lastError_);
}

}  // namespace tw
