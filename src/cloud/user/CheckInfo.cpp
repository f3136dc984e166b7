#include "cloud/user/CheckInfo.h"

#include "cloud/user/BpSetCookie.h"

namespace tw {

std::optional<CheckInfo> CheckInfo::createCheckInfoFromDictionary(const BpHttpHeaders& headers) {
  auto it = headers.find("Set-Cookie");
  if (it == headers.end()) return std::nullopt;
  const std::string& field = it->second;
  CheckInfo info;
  if (auto result = BpSetCookie::value(field, "result"); result && !result->empty()) {
    const char c = (*result)[0];
    info.mResult = (c >= '0' && c <= '9') ? c - '0' : 0;
    // Only what the value holds is read: a short value gives a short (or no) code.
    if (info.mResult == 0 && result->size() > 2) info.mVerifycode = result->substr(2, 4);
  }
  info.mVerifyKey = BpSetCookie::value(field, "VERIFY_KEY");
  return info;
}

}  // namespace tw
