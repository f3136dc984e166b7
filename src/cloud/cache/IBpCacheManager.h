#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The response cache the data loaders consult: per address and login flag, the last body and
// the "Last-Modified" date that came with the record.
class IBpCacheManager {
 public:
  virtual ~IBpCacheManager() = default;
  virtual bool isExistCache(std::string_view url, bool isLogin) = 0;
  virtual std::optional<std::vector<uint8_t>> getCacheByUrl(std::string_view url, bool isLogin) = 0;
  virtual bool writeCacheForUrl(std::string_view url, const std::optional<std::string>& date,
                                std::span<const uint8_t> data, bool isLogin) = 0;
  virtual std::optional<std::string> getDateTimeByUrl(std::string_view url, bool isLogin) = 0;
  virtual bool saveDateTimeForUrl(std::string_view url, const std::string& date, bool isLogin) = 0;
};

}  // namespace tw
