/*
 * Implements a tree value that holds a text, a map or a list in a variant. Lookups answer with
 * null, an empty result or a fallback when an entry is missing or has another shape, so callers
 * can chain them without checking each level. The keyed lookups rest on get, and the number
 * readers on leadingNumber. Returned pointers lead into the tree itself and are good only while it
 * lives and that part of it is unchanged.
 */
#include "common/xml/XmlValue.h"

#include <limits>
#include <ostream>

namespace tw {

XmlValue::XmlValue() : value_(XmlMap{}) {}
XmlValue::XmlValue(std::string text) : value_(std::move(text)) {}
// A null pointer becomes the empty text, since std::string must not be built from null.
XmlValue::XmlValue(const char* text) : value_(std::string(text ? text : "")) {}
XmlValue::XmlValue(XmlMap map) : value_(std::move(map)) {}
XmlValue::XmlValue(XmlList list) : value_(std::move(list)) {}

// The cast relies on the enumerators of Kind standing in the same order as the variant's
// alternatives; change both together.
XmlValue::Kind XmlValue::kind() const { return static_cast<Kind>(value_.index()); }

const std::string* XmlValue::text() const { return std::get_if<std::string>(&value_); }
const XmlMap* XmlValue::map() const { return std::get_if<XmlMap>(&value_); }
const XmlList* XmlValue::list() const { return std::get_if<XmlList>(&value_); }
std::string* XmlValue::text() { return std::get_if<std::string>(&value_); }
XmlMap* XmlValue::map() { return std::get_if<XmlMap>(&value_); }
XmlList* XmlValue::list() { return std::get_if<XmlList>(&value_); }

const XmlValue* XmlValue::get(std::string_view key) const {
  const XmlMap* m = map();
  if (!m) return nullptr;
  auto it = m->find(key);
  return it == m->end() ? nullptr : &it->second;
}

// Follows one key per level. An empty key list gives this value itself, and a list on the way ends
// the walk with null, because get looks only into maps.
const XmlValue* XmlValue::find(std::initializer_list<std::string_view> keys) const {
  const XmlValue* at = this;
  for (std::string_view key : keys) {
    at = at->get(key);
    if (!at) return nullptr;
  }
  return at;
}

// Null covers both a missing key and an entry that is a map or a list.
const std::string* XmlValue::textAt(std::string_view key) const {
  const XmlValue* v = get(key);
  return v ? v->text() : nullptr;
}

std::string XmlValue::textOr(std::string_view key, std::string_view fallback) const {
  const std::string* t = textAt(key);
  return t ? *t : std::string(fallback);
}

// Lets callers loop without caring whether a child occurred once or repeatedly: a text or a map
// yields itself as the one item, a list its members.
std::vector<const XmlValue*> XmlValue::items() const {
  std::vector<const XmlValue*> out;
  if (const XmlList* l = list()) {
    out.reserve(l->size());
    for (const XmlValue& v : *l) out.push_back(&v);
  } else {
    out.push_back(this);
  }
  return out;
}

std::vector<const XmlValue*> XmlValue::elements(std::string_view key) const {
  std::vector<const XmlValue*> out;
  const XmlValue* v = get(key);
  if (!v) return out;
  // Texts are left out: an attribute that shares its name with a child element ends up in the same
  // list as that child.
  for (const XmlValue* item : v->items())
    if (item->isMap()) out.push_back(item);
  return out;
}

std::optional<std::int64_t> XmlValue::number() const {
  const std::string* t = text();
  if (!t) return std::nullopt;
  return leadingNumber(*t);
}

// The fallback serves for a missing key, a map or list, and text without a leading number. A
// number too large for 64 bits does not use it but comes back clamped.
std::int64_t XmlValue::numberAt(std::string_view key, std::int64_t fallback) const {
  const XmlValue* v = get(key);
  if (!v) return fallback;
  return v->number().value_or(fallback);
}

// Skips white space, takes one optional sign and reads digits up to the first other character, so
// " -42px" gives -42 and "px" nullopt.
std::optional<std::int64_t> XmlValue::leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                             text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits too.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t acc = 0;
  bool saturated = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (saturated) continue;
    // Tests before multiplying, as signed overflow is undefined. With acc at -922337203685477580,
    // a digit 8 passes and lands exactly on the minimum, while a 9 makes the right side
    // -922337203685477579 and saturates.
    if (acc < (kMin + digit) / 10) {
      saturated = true;
      continue;
    }
    acc = acc * 10 - digit;
  }
  if (saturated) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return acc;
  // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
  // clamped to the maximum.
  if (acc == kMin) return std::numeric_limits<std::int64_t>::max();
  return -acc;
}

namespace {

// Recurses through the tree. Texts are quoted and escaped but keys are written bare, so the output
// is meant for reading and is not JSON.
void render(const XmlValue& v, std::string& out) {
  if (const std::string* t = v.text()) {
    out += '"';
    for (char c : *t) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          out += c;
      }
    }
    out += '"';
  } else if (const XmlMap* m = v.map()) {
    out += '{';
    bool first = true;
    for (const auto& [key, child] : *m) {
      if (!first) out += ", ";
      first = false;
      out += key;
      out += ": ";
      render(child, out);
    }
    out += '}';
  } else if (const XmlList* l = v.list()) {
    out += '[';
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) out += ", ";
      render((*l)[i], out);
    }
    out += ']';
  }
}

}  // namespace

std::string XmlValue::debugString() const {
  std::string out;
  render(*this, out);
  return out;
}

// Compares whole trees: values of different kinds are unequal, and the order of list members
// counts.
bool operator==(const XmlValue& a, const XmlValue& b) { return a.value_ == b.value_; }

void PrintTo(const XmlValue& value, std::ostream* os) { *os << value.debugString(); }

}  // namespace tw
