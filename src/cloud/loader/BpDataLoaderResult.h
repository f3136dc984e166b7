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

  // 0 success; an HTTP status other than 200 and 304; the connection's error code; 99999 when
  // the watchdog fired.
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
