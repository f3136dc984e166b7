// One value bound to a statement or read from a row: null, a 64-bit integer, a double, text or
// a blob. Integers of every width are kept whole as 64-bit values.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tw {

class SqliteValue {
 public:
  using Blob = std::vector<uint8_t>;
  enum class Type { kNull, kInteger, kReal, kText, kBlob };

  SqliteValue() = default;
  SqliteValue(std::nullptr_t) {}
  template <std::integral T>
  SqliteValue(T value) : value_(static_cast<int64_t>(value)) {}
  SqliteValue(double value) : value_(value) {}
  SqliteValue(std::string text) : value_(std::move(text)) {}
  SqliteValue(std::string_view text) : value_(std::string(text)) {}
  SqliteValue(const char* text) : value_(std::string(text)) {}
  // An absent optional is null.
  template <typename T>
  SqliteValue(const std::optional<T>& value) {
    if (value) *this = SqliteValue(*value);
  }
  static SqliteValue blob(Blob bytes) {
    SqliteValue v;
    v.value_ = std::move(bytes);
    return v;
  }

  Type type() const { return static_cast<Type>(value_.index()); }
  bool isNull() const { return type() == Type::kNull; }
  // Each answers nullopt when the value is of another type.
  std::optional<int64_t> asInt64() const;
  std::optional<double> asDouble() const;
  std::optional<std::string> asText() const;
  std::optional<Blob> asBlob() const;

  bool operator==(const SqliteValue&) const = default;

 private:
  friend class SqliteStatement;
  std::variant<std::monostate, int64_t, double, std::string, Blob> value_;
};

}  // namespace tw
