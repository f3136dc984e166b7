#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tw {

// The member's space as the user-information server reports it.
class StorageInfo {
 public:
  uint64_t mMaxStorage = 0;   // bytes
  uint64_t mUsedStorage = 0;  // bytes
  std::string mCookie;

  // From a map of "maxStorage", "usedStorage" and "cookie"; none when it is not a map.
  static std::optional<StorageInfo> createNewStorageInfoFromDictionary(const nlohmann::json& map);
  // The older form: "_max_storage", "_used_storage" and "_cookie" under "data".
  static std::optional<StorageInfo> createOldStorageInfoFromDictionary(const nlohmann::json& map);

  // A JSON number or decimal text as an unsigned 64-bit value; 0 otherwise.
  static uint64_t jsonSize(const nlohmann::json* value);
};

}  // namespace tw
