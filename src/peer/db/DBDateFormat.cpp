#include "peer/db/DBDateFormat.h"

#include <ctime>

namespace tw {

std::string DBDateFormat::stringFromDate(Date date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  // mktime reads the zone afresh when parsing; read it here too so both sides agree.
  tzset();
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

std::optional<DBDateFormat::Date> DBDateFormat::dateFromString(std::string_view text) {
  // Exactly "dddd-dd-dd dd:dd:dd": strptime alone would take shorter fields and trailing text.
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const std::string owned(text);
  std::tm local{};
  const char* end = strptime(owned.c_str(), "%Y-%m-%d %H:%M:%S", &local);
  if (!end || *end != '\0') return std::nullopt;
  local.tm_isdst = -1;  // let the zone's rules decide, as the writer's localtime did
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  // The clock counts in ticks finer than seconds: a year far from now would overflow them.
  const auto limit = std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count();
  if (seconds >= limit || seconds <= -limit) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace tw
