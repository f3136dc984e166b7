// The fields of one request as the request loop read them from its head.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

struct HttpRequestInfo {
  static constexpr size_t kMaxHeaders = 64;

  std::string requestMethod;
  std::string uri;  // decoded and folded, query kept
  int32_t httpVersionMajor = 0;
  int32_t httpVersionMinor = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as written, at most kMaxHeaders
  int32_t statusCode = 0;                                    // of the server's own error answer

  // The first header of that name, compared without case; nullptr when there is none.
  const std::string* header(std::string_view name) const;
};

}  // namespace tw
