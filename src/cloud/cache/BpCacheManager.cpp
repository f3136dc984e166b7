#include "cloud/cache/BpCacheManager.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "cloud/util/Util.h"
#include "rt/AppHome.h"
#include "rt/AtomicFile.h"
#include "rt/Log.h"

namespace tw {

std::shared_ptr<BpCacheManager> BpCacheManager::defaultManager() {
  static const std::shared_ptr<BpCacheManager> instance = [] {
    auto m = std::make_shared<BpCacheManager>(rt::appHome());
    m->openDatabase();
    return m;
  }();
  return instance;
}

BpCacheManager::BpCacheManager(std::filesystem::path homeFolder)
    : mHomeFolder(std::move(homeFolder)),
      mDatabasePath(mHomeFolder / kDatabaseName),
      mBodyFolder(mHomeFolder) {}

std::string BpCacheManager::makePrimaryIdKey(std::string_view url, bool isLogin) {
  std::string text(url);
  text += isLogin ? '1' : '0';
  return Util::md5(text);
}

bool BpCacheManager::openDatabase() {
  rt::ensureDirectory(mHomeFolder);
  if (!mDb.open(mDatabasePath)) {
    rt::logf("response cache: cannot open %s", mDatabasePath.string().c_str());
    return false;
  }
  // The table is made whenever it is missing, not only with a new file: a file left empty by
  // an interrupted first run would otherwise refuse every insert for ever.
  auto rows = mDb.query("SELECT name FROM sqlite_master WHERE type='table' AND name=?",
                        {std::string(kTableName)});
  if (!rows) {
    mDb.close();
    return false;
  }
  if (rows->empty() && !createDatabaseTable(kTableName)) {
    mDb.close();
    return false;
  }
  return true;
}

bool BpCacheManager::createDatabaseTable(const std::string& tableName) {
  return mDb.exec("CREATE TABLE " + tableName +
                  " (id text PRIMARY KEY, url text, path text, date text, islogin int)");
}

bool BpCacheManager::insertOneRecordToTable(const std::string& /*tableName*/,
                                            const std::string& key, std::string_view url,
                                            const std::string& path,
                                            const std::optional<std::string>& date, bool isLogin) {
  BpSqliteDb::Param d;
  if (date) d = *date;
  return mDb.exec("INSERT INTO BpTable (id,url,path,date,islogin) VALUES(?,?,?,?,?)",
                  {key, std::string(url), path, d, static_cast<long long>(isLogin ? 1 : 0)});
}

bool BpCacheManager::ifPrimaryIdKeyExist(const std::string& key) {
  auto rows = mDb.query("SELECT id FROM BpTable WHERE id=?", {key});
  return rows && !rows->empty();
}

std::optional<std::string> BpCacheManager::getCacheFilePathById(const std::string& key) {
  auto rows = mDb.query("SELECT path FROM BpTable WHERE id=?", {key});
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front().at(0);
}

std::optional<std::string> BpCacheManager::getDateTimeById(const std::string& key) {
  auto rows = mDb.query("SELECT date FROM BpTable WHERE id=?", {key});
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front().at(0);
}

bool BpCacheManager::saveDateTimeForId(const std::string& key, const std::string& date) {
  return mDb.exec("UPDATE BpTable SET date=? WHERE id=?", {date, key});
}

bool BpCacheManager::isFileExist(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

bool BpCacheManager::isExistCache(std::string_view url, bool isLogin) {
  auto path = getCacheFilePathById(makePrimaryIdKey(url, isLogin));
  return path && isFileExist(*path);
}

std::optional<std::vector<uint8_t>> BpCacheManager::getCacheByUrl(std::string_view url,
                                                                  bool isLogin) {
  auto path = getCacheFilePathById(makePrimaryIdKey(url, isLogin));
  if (!path || !isFileExist(*path)) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

bool BpCacheManager::writeCacheForUrl(std::string_view url, const std::optional<std::string>& date,
                                      std::span<const uint8_t> data, bool isLogin) {
  if (!mDb.isOpen()) return false;
  const std::string key = makePrimaryIdKey(url, isLogin);
  if (!ifPrimaryIdKeyExist(key)) {
    const std::string path = (mBodyFolder / key).string();
    if (!insertOneRecordToTable(kTableName, key, url, path, date, isLogin)) return false;
  }
  auto path = getCacheFilePathById(key);
  if (!path) return false;
  // Replaced whole, so that a shorter body never keeps the tail of a longer one and a reader
  // never sees half of it.
  return rt::writeFileAtomically(
      *path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::optional<std::string> BpCacheManager::getDateTimeByUrl(std::string_view url, bool isLogin) {
  return getDateTimeById(makePrimaryIdKey(url, isLogin));
}

bool BpCacheManager::saveDateTimeForUrl(std::string_view url, const std::string& date,
                                        bool isLogin) {
  return saveDateTimeForId(makePrimaryIdKey(url, isLogin), date);
}

}  // namespace tw
