#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cloud/cache/IBpCacheManager.h"
#include "common/db/SqliteDatabase.h"

namespace tw {

// One record per key in table BpTable of "<home>/:bpdb.db", one body file per record named by
// its key directly in the home folder. Used from the main thread only; no lock.
class BpCacheManager : public IBpCacheManager {
 public:
  static constexpr const char* kDatabaseName = ":bpdb.db";
  static constexpr const char* kTableName = "BpTable";
  // Largest body kept: larger answers are not asked for again conditionally.
  static constexpr size_t kMaxCachedBodySize = size_t{512} << 10;
  // Records kept; past it the oldest go, with their bodies. Addresses that carry a changing
  // argument (the verification picture's time) would otherwise add one each for ever.
  static constexpr int64_t kMaxRecords = 256;

  // The shared cache in the application home, made (and its database opened) on first use.
  static std::shared_ptr<BpCacheManager> defaultManager();

  explicit BpCacheManager(std::filesystem::path homeFolder);

  bool isExistCache(std::string_view url, bool isLogin) override;
  std::optional<std::vector<uint8_t>> getCacheByUrl(std::string_view url, bool isLogin) override;
  // Inserts the record when the key is new (an existing record keeps its date and path), then
  // replaces the body file's whole content. A body above kMaxCachedBodySize is not stored, and
  // the record of that address goes: its old body would no longer match the server's.
  bool writeCacheForUrl(std::string_view url, const std::optional<std::string>& date,
                        std::span<const uint8_t> data, bool isLogin) override;
  std::optional<std::string> getDateTimeByUrl(std::string_view url, bool isLogin) override;
  bool saveDateTimeForUrl(std::string_view url, const std::string& date, bool isLogin) override;

  // MD5 hex of the address followed by "1" (login variant) or "0".
  static std::string makePrimaryIdKey(std::string_view url, bool isLogin);

  bool openDatabase();
  bool createDatabaseTable(const std::string& tableName);
  bool insertOneRecordToTable(const std::string& tableName, const std::string& key,
                              std::string_view url, const std::string& path,
                              const std::optional<std::string>& date, bool isLogin);
  bool ifPrimaryIdKeyExist(const std::string& key);
  std::optional<std::string> getCacheFilePathById(const std::string& key);
  std::optional<std::string> getDateTimeById(const std::string& key);
  bool saveDateTimeForId(const std::string& key, const std::string& date);
  static bool isFileExist(const std::string& path);

  const std::filesystem::path& databasePath() const { return mDatabasePath; }
  bool isOpen() const { return mDb && mDb->isOpen(); }

 private:
  const std::filesystem::path mHomeFolder;
  const std::filesystem::path mDatabasePath;
  const std::filesystem::path mBodyFolder;
  // The text of `column` in the row whose id is `key`; none when there is no such row.
  std::optional<std::string> textById(const char* column, const std::string& key);
  // Removes the record and its body file.
  void removeRecord(const std::string& key);
  // Keeps the newest kMaxRecords records.
  void prune();

  std::shared_ptr<SqliteDatabase> mDb;
};

}  // namespace tw
