/*
 * Carries a compiled SQLite statement through binding, stepping and reading, while holding a share
 * of its connection. Values go in through bind or bindAll, step or execute runs the statement, and
 * the by-name readers look at the row step() stopped on. Those readers find their column through
 * columnIndex on every call. A moved-from statement has a null stmt_: running or binding it
 * answers SQLITE_MISUSE, its counts are 0 and its columns read as missing.
 */
#include "common/db/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

namespace tw {

namespace {

// Folds only ASCII letters, so "Id" equals "ID" ('D' is 68, 68 - 65 + 97 = 100, 'd'), while bytes
// of other UTF-8 characters must match exactly.
bool sameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

SqliteStatement::SqliteStatement(std::shared_ptr<sqlite3> db, sqlite3_stmt* stmt)
    : db_(std::move(db)), stmt_(stmt) {}

// The source's pointer is nulled so that its destructor does not finalize the same statement a
// second time.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::move(other.db_)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  // Without this check a self-move would finalize the very statement it is meant to keep.
  if (this != &other) {
    finalize();
    db_ = std::move(other.db_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { finalize(); }

void SqliteStatement::finalize() {
  // The statement goes before the share of the connection, since dropping the last share first
  // could end the connection under a live statement.
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_.reset();
}

int SqliteStatement::parameterCount() const {
  return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0;
}

int SqliteStatement::bind(int index, const SqliteValue& value) {
  if (!stmt_) return SQLITE_MISUSE;
  switch (value.type()) {
    case SqliteValue::Type::kNull:
      return sqlite3_bind_null(stmt_, index);
    case SqliteValue::Type::kInteger:
      return sqlite3_bind_int64(stmt_, index, std::get<int64_t>(value.value_));
    case SqliteValue::Type::kReal:
      return sqlite3_bind_double(stmt_, index, std::get<double>(value.value_));
    case SqliteValue::Type::kText: {
      const std::string& text = std::get<std::string>(value.value_);
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the value may be gone before step().
      // The explicit size keeps NUL bytes inside the text.
      return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    case SqliteValue::Type::kBlob: {
      const auto& bytes = std::get<SqliteValue::Blob>(value.value_);
      // An empty blob is still a blob, not NULL.
      if (bytes.empty()) return sqlite3_bind_zeroblob(stmt_, index, 0);
      return sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
  }
  return SQLITE_MISUSE;
}

int SqliteStatement::bindAll(const std::vector<SqliteValue>& values) {
  if (!stmt_) return SQLITE_MISUSE;
  // SQLite refuses to bind to a statement that is midway through its rows, so the reset comes
  // first. Clearing happens before the count check, so after SQLITE_RANGE the old arguments are
  // gone too.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (static_cast<int>(values.size()) != parameterCount()) return SQLITE_RANGE;
  for (size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1: values[0] goes to the first "?". A failure leaves the
    // earlier ones bound.
    const int rc = bind(static_cast<int>(i) + 1, values[i]);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int SqliteStatement::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

int SqliteStatement::execute() {
  int rc;
  // Rows are stepped over and dropped; a caller that wants them must use step() itself.
  while ((rc = step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int SqliteStatement::reset() { return stmt_ ? sqlite3_reset(stmt_) : SQLITE_MISUSE; }

int SqliteStatement::columnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::string SqliteStatement::columnName(int index) const {
  // SQLite answers null for an index outside the result, which becomes an empty name here.
  const char* name = stmt_ ? sqlite3_column_name(stmt_, index) : nullptr;
  return name ? name : "";
}

std::optional<int> SqliteStatement::columnIndex(std::string_view name) const {
  const int count = columnCount();
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(stmt_, i);
    // The first match wins: with "SELECT 1 AS id, 2 AS ID" either spelling reads column 0.
    if (column && sameNameNoCase(column, name)) return i;
  }
  return std::nullopt;
}

bool SqliteStatement::isNull(std::string_view name) const {
  const auto index = columnIndex(name);
  return !index || sqlite3_column_type(stmt_, *index) == SQLITE_NULL;
}

std::optional<int64_t> SqliteStatement::getInt64(std::string_view name) const {
  const auto index = columnIndex(name);
  // The type is asked before the value, because SQLite reads NULL as 0 and a conversion can change
  // what the type call reports. Text such as "12abc" converts to 12.
  if (!index || sqlite3_column_type(stmt_, *index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(stmt_, *index);
}

std::optional<double> SqliteStatement::getDouble(std::string_view name) const {
  const auto index = columnIndex(name);
  if (!index || sqlite3_column_type(stmt_, *index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(stmt_, *index);
}

std::optional<std::string> SqliteStatement::getText(std::string_view name) const {
  const auto index = columnIndex(name);
  if (!index || sqlite3_column_type(stmt_, *index) == SQLITE_NULL) return std::nullopt;
  const auto* text = sqlite3_column_text(stmt_, *index);
  const int size = sqlite3_column_bytes(stmt_, *index);  // after the text, as SQLite asks
  if (!text) return std::string();
  // Copied by length, so embedded NULs survive and the result outlives the row; SQLite's own
  // pointer ends with the next step or reset.
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

std::optional<SqliteValue::Blob> SqliteStatement::getBlob(std::string_view name) const {
  const auto index = columnIndex(name);
  if (!index || sqlite3_column_type(stmt_, *index) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, *index));
  const int size = sqlite3_column_bytes(stmt_, *index);
  // SQLite gives a null pointer for a blob of length zero; that is an empty blob here, not
  // nullopt.
  if (!bytes || size <= 0) return SqliteValue::Blob{};
  return SqliteValue::Blob(bytes, bytes + size);
}

SqliteValue SqliteStatement::getValue(std::string_view name) const {
  const auto index = columnIndex(name);
  if (!index) return {};
  switch (sqlite3_column_type(stmt_, *index)) {
    case SQLITE_INTEGER:
      return SqliteValue(static_cast<int64_t>(sqlite3_column_int64(stmt_, *index)));
    case SQLITE_FLOAT:
      return SqliteValue(sqlite3_column_double(stmt_, *index));
    case SQLITE_TEXT:
      // The type is already known to be text, so getText cannot answer nullopt through its NULL
      // check.
      return SqliteValue(*getText(name));
    case SQLITE_BLOB:
      return SqliteValue::blob(*getBlob(name));
    default:
      return {};
  }
}

}  // namespace tw
