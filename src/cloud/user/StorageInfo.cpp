/*
 * Turns a parsed JSON reply into the storage figures of a StorageInfo. Both factories check the
 * shape of the map first and then share read(), so the two forms differ just in key names and
 * nesting. A missing or unusable field becomes 0 or empty text and does not fail the whole read.
 */
#include "cloud/user/StorageInfo.h"

#include "cloud/user/BpNumber.h"

namespace tw {
namespace {

const nlohmann::json* member(const nlohmann::json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

std::string jsonText(const nlohmann::json* v) {
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number_integer()) return v->dump();
  return {};
}

StorageInfo read(const nlohmann::json& map, const char* max, const char* used, const char* cookie) {
  StorageInfo info;
  info.mMaxStorage = StorageInfo::jsonSize(member(map, max));
  info.mUsedStorage = StorageInfo::jsonSize(member(map, used));
  info.mCookie = jsonText(member(map, cookie));
  return info;
}

}  // namespace

uint64_t StorageInfo::jsonSize(const nlohmann::json* v) {
  if (!v) return 0;
  // Unsigned is tested first because is_number_integer() is also true for unsigned values: 2^63
  // read as int64_t would turn negative and come out as 0.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    return n < 0 ? 0 : static_cast<uint64_t>(n);
  }
  if (v->is_string()) return BpNumber::unsignedDecimal(v->get<std::string>()).value_or(0);
  return 0;
}

std::optional<StorageInfo> StorageInfo::createNewStorageInfoFromDictionary(
    const nlohmann::json& map) {
  if (!map.is_object()) return std::nullopt;
  return read(map, "maxStorage", "usedStorage", "cookie");
}

std::optional<StorageInfo> StorageInfo::createOldStorageInfoFromDictionary(
    const nlohmann::json& map) {
  const nlohmann::json* data = member(map, "data");
  if (!data || !data->is_object()) return std::nullopt;
  return read(*data, "_max_storage", "_used_storage", "_cookie");
}

}  // namespace tw
