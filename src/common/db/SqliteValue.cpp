/*
 * Reads a value back strictly by its stored type, without converting: an integer 3 answers 3 from
 * asInt64() but nullopt from asDouble(). The results are copies.
 */
#include "common/db/SqliteValue.h"

namespace tw {

std::optional<int64_t> SqliteValue::asInt64() const {
  if (auto* v = std::get_if<int64_t>(&value_)) return *v;
  return std::nullopt;
}

std::optional<double> SqliteValue::asDouble() const {
  if (auto* v = std::get_if<double>(&value_)) return *v;
  return std::nullopt;
}

std::optional<std::string> SqliteValue::asText() const {
  if (auto* v = std::get_if<std::string>(&value_)) return *v;
  return std::nullopt;
}

std::optional<SqliteValue::Blob> SqliteValue::asBlob() const {
  if (auto* v = std::get_if<Blob>(&value_)) return *v;
  return std::nullopt;
}

}  // namespace tw
