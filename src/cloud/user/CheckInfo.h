#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/loader/IBpUrlLoaderListenner.h"

namespace tw {

// The login check's answer. mVerifyKey is a secret: never logged.
class CheckInfo {
 public:
  int32_t mResult = 0;                     // 0 no picture needed, 1 picture needed
  std::optional<std::string> mVerifycode;  // handed out when no picture is needed
  std::optional<std::string> mVerifyKey;   // the "VERIFY_KEY" cookie

  // None when the answer has no "Set-Cookie" field. The "result" cookie's first character is
  // the result (a non-digit reads as 0); with result 0 the four characters after one separator
  // are the code. Without a "result" cookie the result is 0 and there is no code.
  static std::optional<CheckInfo> createCheckInfoFromDictionary(const BpHttpHeaders& headers);
};

}  // namespace tw
