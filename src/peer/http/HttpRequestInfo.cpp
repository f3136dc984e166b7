/*
 * Looks fields up in arrival order, comparing lengths first so that strncasecmp stays within both
 * names.
 */
#include "peer/http/HttpRequestInfo.h"

#include <strings.h>

namespace tw {

const std::string* HttpRequestInfo::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return &v;
  }
  return nullptr;
}

}  // namespace tw
