/*
 * Turns the answers of the form login, the drive login and the account request into the member and
 * the drive session. The member is read from cookies, the drive session from the XML below
 * Hobcart/Command. The sign-in chain calls these in that order and stops at a null user or a
 * nonzero result.
 */
#include "cloud/user/BpUserRecords.h"

#include "cloud/user/BpNumber.h"
#include "cloud/user/BpSetCookie.h"
#include "cloud/util/Util.h"

namespace tw {
namespace {

const XmlValue* command(const XmlValue* answer) {
  const XmlValue* c = answer ? answer->find({"Hobcart", "Command"}) : nullptr;
  return c && c->isMap() ? c : nullptr;
}

// None keeps an unreadable status apart from a real 0, which the account answer counts as success.
std::optional<int32_t> statusOf(const XmlValue& command) {
  const std::string* s = command.textAt("status");
  if (!s || !XmlValue::leadingNumber(*s)) return std::nullopt;
  return BpNumber::leadingInt32(*s);
}

}  // namespace

std::shared_ptr<User> BpUserRecords::createUserFromDictionary(const BpHttpHeaders& headers) {
  auto it = headers.find("Set-Cookie");
  if (it == headers.end()) return nullptr;
  const std::string& f = it->second;
  auto result = BpSetCookie::value(f, "blogresult");
  if (!result || !XmlValue::leadingNumber(*result)) return nullptr;
  auto user = std::make_shared<User>();
  // A refusal also produces a user. Non-null means only that the server gave a verdict, so the
  // caller must still check mCurLoginStatus.
  user->mCurLoginStatus = BpNumber::leadingInt32(*result);
  user->mUserId = BpSetCookie::value(f, "userid");
  user->mSex = BpSetCookie::value(f, "sex");
  if (auto nick = BpSetCookie::value(f, "usernick")) {
    user->mNickName = Util::decodeFromPercentEscapeString(*nick);
  }
  user->mJumpKey = BpSetCookie::value(f, "jumpkey");
  user->mSessionId = BpSetCookie::value(f, "sessionid");
  user->mUserName = BpSetCookie::value(f, "usrname");
  // An empty name counts as missing. When "usernewno" is missing too, mUserName stays as it was
  // read.
  if (!user->mUserName || user->mUserName->empty()) {
    if (auto no = BpSetCookie::value(f, "usernewno")) user->mUserName = no;
  }
  return user;
}

int32_t BpUserRecords::getLoginResultFromDictionary(HobCart& hobCart, const XmlValue* answer) {
  const XmlValue* c = command(answer);
  if (!c || c->textOr("type") != "login_resp") return -1;
  const auto status = statusOf(*c);
  if (!status) return -1;
  if (*status != 200) return *status;
  const XmlValue* response = c->get("Response");
  const std::string* sid = response ? response->textAt("sessionid") : nullptr;
  if (!sid || sid->empty()) return -1;
  // Written only after the checks above, so an answer that fails them leaves hobCart untouched.
  hobCart.mSessionID = *sid;
  return 0;
}

int32_t BpUserRecords::getAccountResultFromHobCart(HobCart& hobCart, const XmlValue* answer) {
  const XmlValue* c = command(answer);
  if (!c) return -1;
  const auto status = statusOf(*c);
  if (!status) return -1;
  if (*status != 0 && *status != 200) return *status;
  if (const XmlValue* r = c->get("Response"); r && r->isMap()) {
    // With a Response present, an unreadable size overwrites the old one with 0, whereas a missing
    // cookie keeps the mVantorID already there.
    hobCart.mAllSize = BpNumber::unsignedDecimal(r->textOr("total_space")).value_or(0);
    hobCart.mUsedSize = BpNumber::unsignedDecimal(r->textOr("used_space")).value_or(0);
    if (const std::string* cookie = r->textAt("cookie")) hobCart.mVantorID = *cookie;
  }
  return 0;
}

}  // namespace tw
