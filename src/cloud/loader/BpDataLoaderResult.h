#pragma once

#include <any>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "common/xml/XmlValue.h"

namespace tw {

// The parsed body: nothing, an XML tree (XML loaders) or a JSON object (JSON loaders).
using BpParseResult = std::variant<std::monostate, XmlValue, nlohmann::json>;

// What a data loader delivers, once per run.
class BpDataLoaderResult {
 public:
  static constexpr int32_t BpErrTimeOut = 99999;
  // The answer is larger than its loader takes (announced or as it arrived); nothing is kept.
  static constexpr int32_t BpErrAnswerTooLarge = -1103;

  // 0 success; an HTTP status other than 200 and 304 (304 too for a POST, which is never
  // cached); the connection's error code; 99999 when the watchdog fired; BpErrAnswerTooLarge;
  // or the code of a request that failed before anything was sent.
  int32_t mErrCode = 0;
  BpParseResult mParseResult;
  std::vector<uint8_t> mContent;
  BpHttpHeaders mHttpHeaders;
  std::any mUserData;

  const XmlValue* xml() const { return std::get_if<XmlValue>(&mParseResult); }
  const nlohmann::json* json() const { return std::get_if<nlohmann::json>(&mParseResult); }
  bool hasParseResult() const { return !std::holds_alternative<std::monostate>(mParseResult); }
};

}  // namespace tw
