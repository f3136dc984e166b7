/*
 * Wraps one SQLite connection. Both exec and query go through prepare, which compiles the SQL and
 * binds the parameters in order, then step the statement to its end and finalize it. A null
 * statement from prepare stands for any failure before the first step, including a closed
 * connection.
 */
#include "cloud/cache/BpSqliteDb.h"

namespace tw {

BpSqliteDb::~BpSqliteDb() { close(); }

bool BpSqliteDb::open(const std::filesystem::path& file) {
  close();
  // A full path, so that a name such as ":bpdb.db" is never read as a special SQLite name.
  const std::string path = std::filesystem::absolute(file).string();
  if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed to be
    // freed.
    close();
    return false;
  }
  return true;
}

void BpSqliteDb::close() {
  if (mDb) sqlite3_close_v2(mDb);
  mDb = nullptr;
}

sqlite3_stmt* BpSqliteDb::prepare(std::string_view sql, const std::vector<Param>& params) {
  if (!mDb) return nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(mDb, sql.data(), static_cast<int>(sql.size()), &st, nullptr) !=
          SQLITE_OK ||
      !st) {
    sqlite3_finalize(st);
    return nullptr;
  }
  // SQLite numbers parameters from 1. Too many values fail with a range error; parameters left
  // without a value stay NULL.
  int i = 1;
  for (const auto& p : params) {
    int rc = SQLITE_OK;
    if (auto* s = std::get_if<std::string>(&p)) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on the
      // caller's strings.
      rc = sqlite3_bind_text(st, i, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else if (auto* n = std::get_if<long long>(&p)) {
      rc = sqlite3_bind_int64(st, i, *n);
    } else {
      rc = sqlite3_bind_null(st, i);
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      return nullptr;
    }
    ++i;
  }
  return st;
}

bool BpSqliteDb::exec(std::string_view sql, const std::vector<Param>& params) {
  sqlite3_stmt* st = prepare(sql, params);
  if (!st) return false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

std::optional<std::vector<BpSqliteDb::Row>> BpSqliteDb::query(std::string_view sql,
                                                              const std::vector<Param>& params) {
  sqlite3_stmt* st = prepare(sql, params);
  if (!st) return std::nullopt;
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row row;
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      const auto* t = sqlite3_column_text(st, c);
      if (t) {
        // The byte count is asked for after the text, when it is the length of the converted
        // UTF-8; text holding a NUL is kept whole.
        row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                     static_cast<size_t>(sqlite3_column_bytes(st, c))));
      } else {
        row.emplace_back(std::nullopt);
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  // An error midway drops the rows already read, so a caller never takes a partial result for a
  // full one.
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

}  // namespace tw
