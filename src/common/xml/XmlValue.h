#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

class XmlValue;

// Element maps look names up by string_view without building a std::string.
using XmlMap = std::map<std::string, XmlValue, std::less<>>;
using XmlList = std::vector<XmlValue>;

// One node of a parsed XML document: a text (an attribute value or an element's "text"), a map
// (an element: its attributes, its children by name and its "text") or a list (two or more
// same-named children, or an attribute and children sharing a name).
//
// Readers walk trees that come from peers and from the service, so every accessor is null-safe:
// asking a text for a key, or a missing key for its text, gives nullptr rather than failing, and
// calls can be chained through `get` and `find` without checks in between.
class XmlValue {
 public:
  enum class Kind { Text, Map, List };

  // An empty map.
  XmlValue();
  XmlValue(std::string text);
  XmlValue(const char* text);
  XmlValue(XmlMap map);
  XmlValue(XmlList list);

  Kind kind() const;
  bool isText() const { return kind() == Kind::Text; }
  bool isMap() const { return kind() == Kind::Map; }
  bool isList() const { return kind() == Kind::List; }

  // The held text, map or list; nullptr when this value is of another kind.
  const std::string* text() const;
  const XmlMap* map() const;
  const XmlList* list() const;
  std::string* text();
  XmlMap* map();
  XmlList* list();

  // The entry `key` of a map; nullptr for a missing key and for a text or a list.
  const XmlValue* get(std::string_view key) const;
  // Follows `get` through each key in turn: find({"Hobcart", "Command"}).
  const XmlValue* find(std::initializer_list<std::string_view> keys) const;

  // The text under `key`, or nullptr when it is missing or not a text (a child element, a list).
  const std::string* textAt(std::string_view key) const;
  // The text under `key`, or `fallback`.
  std::string textOr(std::string_view key, std::string_view fallback = {}) const;

  // Readers that accept "one or many": a list's items in order, any other value as a list of
  // itself alone.
  std::vector<const XmlValue*> items() const;
  // The items under `key` that are maps (child elements), in document order, skipping an
  // attribute that shares the name; empty when the key is missing.
  std::vector<const XmlValue*> elements(std::string_view key) const;

  // The number at the start of this text (see leadingNumber); none for a map or a list.
  std::optional<std::int64_t> number() const;
  // The number at the start of the text under `key`; `fallback` when the key is missing, is not
  // a text or does not start with a number.
  std::int64_t numberAt(std::string_view key, std::int64_t fallback = 0) const;

  // The integer that a text starts with: leading blanks and line breaks skipped, an optional
  // sign, then decimal digits up to the first other character. Values beyond 64 bits saturate.
  // None when no digit follows.
  static std::optional<std::int64_t> leadingNumber(std::string_view text);

  // A compact rendering for logs and test failures: "text", {k: v, ...}, [a, b].
  std::string debugString() const;

  friend bool operator==(const XmlValue& a, const XmlValue& b);

 private:
  std::variant<std::string, XmlMap, XmlList> value_;
};

// Lets GoogleTest print trees in failure messages.
void PrintTo(const XmlValue& value, std::ostream* os);

}  // namespace tw
