/*
 * Checks the envelope of the portal's account answer, then copies the Response's texts into a
 * record; mVipLevel, mIsYear and mExpire are not filled here and keep their defaults.
 */
#include "cloud/user/BpAccountInfo.h"

#include "cloud/user/BpNumber.h"

namespace tw {

std::optional<BpAccountInfo> BpAccountInfo::createBpAccountInfoFromDictionary(
    const XmlValue* answer) {
  const XmlValue* c = answer ? answer->find({"Hobcart", "Command"}) : nullptr;
  if (!c || !c->isMap() || c->textOr("type") != "account_resp") return std::nullopt;
  const std::string* status = c->textAt("status");
  if (!status || !XmlValue::leadingNumber(*status) || BpNumber::leadingInt32(*status) != 200) {
    return std::nullopt;
  }
  const XmlValue* r = c->get("Response");
  if (!r || !r->isMap()) return std::nullopt;
  BpAccountInfo info;
  info.mCookie = r->textOr("cookie");
  // The 64-bit parse keeps sizes beyond 4 GB whole. A size that can't be read becomes 0 and does
  // not fail the record.
  info.mTotalSpace = BpNumber::unsignedDecimal(r->textOr("total_space")).value_or(0);
  info.mUsedSpace = BpNumber::unsignedDecimal(r->textOr("used_space")).value_or(0);
  info.mTotalBandwidth = BpNumber::unsignedDecimal(r->textOr("total_bandwidth")).value_or(0);
  info.mUsedBandwidth = BpNumber::unsignedDecimal(r->textOr("used_bandwidth")).value_or(0);
  // An exact match: "TRUE" or "1" gives 0.
  info.mIsVip = r->textOr("is_vip") == "true" ? 1 : 0;
  info.mRefPage = r->textOr("ref_page");
  return info;
}

}  // namespace tw
