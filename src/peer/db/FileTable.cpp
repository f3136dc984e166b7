/*
 * Maps album-backup records to rows of FileTable and back, with values bound as parameters.
 * Inserts, updates and URL lookups all pass the address through storedUrlText, so an escaped and a
 * plain spelling reach the same rows. The reading methods differ only in their SQL and share
 * query, which fills items by column name.
 */
#include "peer/db/FileTable.h"

#include <sqlite3.h>

#include "common/db/SqliteDatabase.h"

namespace tw {

namespace {

bool usable(SqliteDatabase* db) { return db && db->isOpen(); }

SqliteValue dateValue(const std::optional<DBDateFormat::Date>& date) {
  if (!date) return {};
  return SqliteValue(DBDateFormat::stringFromDate(*date));
}

// Nullopt means there is no open database, while an empty list means no row matched or the
// statement could not be prepared or bound. Number columns without a value become 0.
std::optional<std::vector<FileTableItem>> query(SqliteDatabase* db, std::string_view sql,
                                                const std::vector<SqliteValue>& args) {
  if (!usable(db)) return std::nullopt;
  std::vector<FileTableItem> items;
  auto stmt = db->prepare(sql);
  // A table that was never made has no rows.
  if (!stmt || stmt->bindAll(args) != SQLITE_OK) return items;
  while (stmt->step() == SQLITE_ROW) {
    FileTableItem item;
    item.ID = stmt->getInt64("ID").value_or(0);
    item.mUrl = stmt->getText("mUrl");
    item.mFileName = stmt->getText("mFileName");
    item.mCID = stmt->getText("mCID");
    item.mGCID = stmt->getText("mGCID");
    item.mFileSize = stmt->getInt64("mFileSize").value_or(0);
    item.mLocalPath = stmt->getText("mLocalPath");
    item.mThumbnailPath = stmt->getText("mThumbnailPath");
    item.mGroup = stmt->getText("mGroup");
    item.mFileType = static_cast<int32_t>(stmt->getInt64("mFileType").value_or(0));
    if (auto text = stmt->getText("mCreateDate")) {
      // Text that does not follow the date pattern leaves the date unset, and the rest of the row
      // is still returned.
      item.mCreateDate = DBDateFormat::dateFromString(*text);
    }
    items.push_back(std::move(item));
  }
  return items;
}

SqliteValue urlValue(const std::optional<std::string>& url) {
  if (!url) return {};
  return SqliteValue(FileTable::storedUrlText(*url));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileTable::storedUrlText(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. In "a%20b"
    // the digits give 2 * 16 + 0 = 32, a space, and the extra step of 2 makes the loop go on at
    // "b". Decoded output is not scanned again: "%2541" becomes "%41", not "A".
    if (url[i] == '%' && i + 2 < url.size() && hexDigit(url[i + 1]) >= 0 &&
        hexDigit(url[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(url[i + 1]) * 16 + hexDigit(url[i + 2])));
      i += 2;
    } else {
      out.push_back(url[i]);
    }
  }
  return out;
}

int FileTable::insertItem(const FileTableItem& item, SqliteDatabase* db) {
  if (!usable(db)) return SQLITE_MISUSE;
  // The values must follow the column list in order. ID is left out so that SQLite assigns it, and
  // mUrl has no unique constraint, so inserting the same address twice makes two rows.
  return db->execute(
      "INSERT INTO FileTable "
      "(mUrl,mFileName,mCID,mGCID,mFileSize,mLocalPath,mThumbnailPath,mGroup,mFileType,"
      "mCreateDate) VALUES(?,?,?,?,?,?,?,?,?,?)",
      {urlValue(item.mUrl), item.mFileName, item.mCID, item.mGCID, item.mFileSize, item.mLocalPath,
       item.mThumbnailPath, item.mGroup, item.mFileType, dateValue(item.mCreateDate)});
}

int FileTable::updateItem(const FileTableItem& item, SqliteDatabase* db) {
  if (!usable(db)) return SQLITE_MISUSE;
  // The URL is bound last because its placeholder stands in the WHERE clause. SQLite does not
  // treat an update that matches no row as an error, so success does not prove that a record
  // existed.
  return db->execute(
      "UPDATE FileTable SET "
      "mFileName=?,mCID=?,mGCID=?,mFileSize=?,mLocalPath=?,mThumbnailPath=?,mGroup=?,"
      "mFileType=?,mCreateDate=? WHERE (mUrl=?)",
      {item.mFileName, item.mCID, item.mGCID, item.mFileSize, item.mLocalPath, item.mThumbnailPath,
       item.mGroup, item.mFileType, dateValue(item.mCreateDate), urlValue(item.mUrl)});
}

std::optional<std::vector<FileTableItem>> FileTable::getItems(SqliteDatabase* db) {
  return query(db, "SELECT * FROM FileTable", {});
}

std::optional<std::vector<FileTableItem>> FileTable::getItemsURL(SqliteDatabase* db,
                                                                 std::string_view url) {
  return query(db, "SELECT * FROM FileTable WHERE (mUrl=?)", {storedUrlText(url)});
}

std::optional<std::vector<FileTableItem>> FileTable::getItemsCid(SqliteDatabase* db,
                                                                 std::string_view cid) {
  // Compared exactly as given, without the decoding that URLs get.
  return query(db, "SELECT * FROM FileTable WHERE (mCID=?)", {cid});
}

}  // namespace tw
