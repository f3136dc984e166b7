// Dates in Spider.db: text "yyyy-MM-dd HH:mm:ss" in the device's time zone, to the second.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class DBDateFormat {
 public:
  using Date = std::chrono::system_clock::time_point;

  static std::string stringFromDate(Date date);
  // nullopt for text that does not follow the pattern, or a date the clock cannot hold.
  static std::optional<Date> dateFromString(std::string_view text);
};

}  // namespace tw
