/*
 * Wraps BEGIN, COMMIT and ROLLBACK around a borrowed connection, which must outlive the object; if
 * BEGIN fails, active_ stays false and the destructor sends nothing.
 */
#include "common/db/SqliteTransaction.h"

#include <sqlite3.h>

namespace tw {

namespace {

const char* beginText(SqliteTransaction::Mode mode) {
  switch (mode) {
    case SqliteTransaction::Mode::kDeferred:
      return "BEGIN DEFERRED";
    case SqliteTransaction::Mode::kExclusive:
      return "BEGIN EXCLUSIVE";
    case SqliteTransaction::Mode::kImmediate:
      break;
  }
  return "BEGIN IMMEDIATE";
}

}  // namespace

SqliteTransaction::SqliteTransaction(SqliteDatabase& db, Mode mode)
    : db_(db), beginCode_(db.execute(beginText(mode))) {
  active_ = beginCode_ == SQLITE_OK;
}

SqliteTransaction::~SqliteTransaction() {
  if (active_) rollback();
}

int SqliteTransaction::commit() {
  if (!active_) return SQLITE_MISUSE;
  const int rc = db_.execute("COMMIT");
  if (rc == SQLITE_OK) {
    active_ = false;
    return rc;
  }
  // A failed COMMIT, for example on a busy database, can leave the transaction open. The caller
  // still gets the commit's error, not the rollback's result.
  rollback();
  return rc;
}

int SqliteTransaction::rollback() {
  if (!active_) return SQLITE_MISUSE;
  // Cleared first, so the destructor does not try again if ROLLBACK fails.
  active_ = false;
  // SQLite may already have rolled back on its own after some errors.
  if (!db_.inTransaction()) return SQLITE_OK;
  return db_.execute("ROLLBACK");
}

}  // namespace tw
