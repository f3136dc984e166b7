// Feeds arbitrary bytes to the XML reader and walks whatever tree comes back the way callers do.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/xml/XMLParser.h"

namespace {

std::size_t walk(const tw::XmlValue& v) {
  std::size_t n = 1;
  if (const tw::XmlMap* m = v.map()) {
    for (const auto& [key, child] : *m) {
      n += walk(child);
      (void)v.numberAt(key);
      (void)v.elements(key);
    }
  } else if (v.isList()) {
    for (const tw::XmlValue* item : v.items()) n += walk(*item);
  } else {
    (void)v.number();
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto doc = tw::XMLParser::dictionaryForXMLData(std::span<const uint8_t>(data, size), &error);
  if (doc) {
    // A document is a map with exactly one entry, and a failure always says why.
    if (!doc->map() || doc->map()->size() != 1) __builtin_trap();
    walk(*doc);
    (void)doc->debugString();
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
