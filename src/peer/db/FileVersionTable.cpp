#include "peer/db/FileVersionTable.h"

#include <sqlite3.h>

#include "common/db/SqliteDatabase.h"
#include "peer/db/FileTable.h"

namespace tw {

int FileVersionTable::setVersion(SqliteDatabase* db, std::string_view url,
                                 std::string_view version) {
  if (!db || !db->isOpen()) return SQLITE_MISUSE;
  // Keyed as FileTable stores the address.
  return db->execute("INSERT OR REPLACE INTO FileVersionTable (mUrl,mVersion) VALUES(?,?)",
                     {FileTable::storedUrlText(url), std::string(version)});
}

std::optional<std::string> FileVersionTable::getVersion(SqliteDatabase* db, std::string_view url) {
  if (!db || !db->isOpen()) return std::nullopt;
  auto stmt = db->prepare("SELECT mVersion FROM FileVersionTable WHERE (mUrl=?)");
  if (!stmt || stmt->bindAll({FileTable::storedUrlText(url)}) != SQLITE_OK) return std::nullopt;
  if (stmt->step() != SQLITE_ROW) return std::nullopt;
  return stmt->getText("mVersion");
}

}  // namespace tw
