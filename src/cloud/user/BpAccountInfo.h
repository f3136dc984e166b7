#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/xml/XmlValue.h"

namespace tw {

// The member's account as the drive portal reports it.
class BpAccountInfo {
 public:
  std::string mCookie;  // the drive id
  uint64_t mTotalSpace = 0;
  uint64_t mUsedSpace = 0;
  uint64_t mTotalBandwidth = 0;
  uint64_t mUsedBandwidth = 0;
  int32_t mIsVip = 0;  // 1 for "true"
  std::string mRefPage;
  int32_t mVipLevel = 0;
  int32_t mIsYear = 0;
  std::string mExpire;

  // None unless the answer is an "account_resp" of status 200 with a Response.
  static std::optional<BpAccountInfo> createBpAccountInfoFromDictionary(const XmlValue* answer);
};

}  // namespace tw
