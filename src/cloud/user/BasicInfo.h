#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud/user/StorageInfo.h"

namespace tw {

// The member's JSON user information.
class BasicInfo {
 public:
  std::string mNickName;
  std::string mUserName;
  int32_t mIsVip = 0;
  int32_t mVipLevel = 0;
  int32_t mFollowingCount = 0;
  int32_t mFollowerCount = 0;
  int32_t mLikeCount = 0;
  int32_t mFolderCount = 0;  // "themeCount"
  StorageInfo mStorageInfo;

  // None without an object or without its "data" object.
  static std::optional<BasicInfo> createBasicInfoFromDictionary(const nlohmann::json* map);
};

}  // namespace tw
