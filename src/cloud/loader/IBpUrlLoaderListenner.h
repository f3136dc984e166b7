#pragma once

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tw {

class BpUrlLoader;

// Response header fields, looked up without regard to case; repeated fields arrive joined
// with ", ".
struct BpHeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t n = std::min(a.size(), b.size());
    const int c = strncasecmp(a.data(), b.data(), n);
    return c != 0 ? c < 0 : a.size() < b.size();
  }
};
using BpHttpHeaders = std::map<std::string, std::string, BpHeaderNameLess>;

// The events of one request; none arrives after the loader has been cancelled. Every operation
// has an empty default, so a listener implements only what it needs.
class IBpUrlLoaderListenner {
 public:
  virtual ~IBpUrlLoaderListenner() = default;
  virtual void onResponse(int32_t status, const BpHttpHeaders& headers, BpUrlLoader& loader) {
    (void)status, (void)headers, (void)loader;
  }
  virtual void onSent(int64_t sentSize, int64_t allSentSize, int64_t totalSize,
                      BpUrlLoader& loader) {
    (void)sentSize, (void)allSentSize, (void)totalSize, (void)loader;
  }
  virtual void onReceive(std::span<const uint8_t> data, BpUrlLoader& loader) {
    (void)data, (void)loader;
  }
  // 0 when the body has arrived, else the connection's (negative) error code.
  virtual void onComplete(int32_t errCode, BpUrlLoader& loader) { (void)errCode, (void)loader; }
};

}  // namespace tw
