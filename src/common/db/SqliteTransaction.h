// A transaction for the life of a scope: begun on construction, rolled back on destruction
// unless commit() succeeded, so a failed step never leaves half of a change behind.
#pragma once

#include "common/db/SqliteDatabase.h"

namespace tw {

class SqliteTransaction {
 public:
  enum class Mode { kDeferred, kImmediate, kExclusive };

  // kImmediate takes the write lock at once, so a writer waits (busy timeout) at the start
  // rather than failing halfway.
  explicit SqliteTransaction(SqliteDatabase& db, Mode mode = Mode::kImmediate);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  bool isActive() const { return active_; }
  int beginCode() const { return beginCode_; }
  // SQLITE_OK when the changes are stored; on failure they are rolled back.
  int commit();
  int rollback();

 private:
  SqliteDatabase& db_;
  int beginCode_;
  bool active_ = false;
};

}  // namespace tw
