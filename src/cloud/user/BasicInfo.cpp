/*
 * Fills a plain record from the parsed JSON answer. A missing or mistyped field becomes 0 or empty
 * text and does not fail the record, so a reader of the result can't tell an absent count from a
 * real zero.
 */
#include "cloud/user/BasicInfo.h"

#include <algorithm>
#include <limits>

#include "cloud/user/BpNumber.h"

namespace tw {
namespace {

// Numbers sent as text are accepted too, so 12 and "12" both give 12. Integers are clamped, not
// cut: 3000000000 gives 2147483647. A fraction such as 1.5 is none of the handled kinds and gives
// 0.
int32_t int32At(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) return 0;
  if (it->is_number_integer()) {
    const int64_t n = it->get<int64_t>();
    return static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  }
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_string()) return BpNumber::leadingInt32(it->get<std::string>());
  return 0;
}

std::string textAt(const nlohmann::json& map, const char* key) {
  auto it = map.find(key);
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<BasicInfo> BasicInfo::createBasicInfoFromDictionary(const nlohmann::json* map) {
  if (!map || !map->is_object()) return std::nullopt;
  auto d = map->find("data");
  if (d == map->end() || !d->is_object()) return std::nullopt;
  BasicInfo info;
  info.mNickName = textAt(*d, "nickname");
  info.mUserName = textAt(*d, "username");
  info.mIsVip = int32At(*d, "isVip");
  info.mVipLevel = int32At(*d, "vipLevel");
  info.mFollowingCount = int32At(*d, "followingCount");
  info.mFollowerCount = int32At(*d, "followerCount");
  info.mLikeCount = int32At(*d, "likeCount");
  info.mFolderCount = int32At(*d, "themeCount");
  // Storage details that are absent or can't be built leave mStorageInfo at its defaults; the rest
  // of the record is still returned.
  if (auto s = d->find("storageInfo"); s != d->end()) {
    if (auto storage = StorageInfo::createNewStorageInfoFromDictionary(*s)) {
      info.mStorageInfo = *storage;
    }
  }
  return info;
}

}  // namespace tw
