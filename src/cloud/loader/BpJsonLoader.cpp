/*
 * Adds onlyjson=1 to the request and reads the answer as a JSON object.
 */
#include "cloud/loader/BpJsonLoader.h"

namespace tw {

BpJsonLoader::BpJsonLoader() {
  addArgWithKey("onlyjson", std::string("1"));
  setMaxAnswerSize(kMaxJsonAnswer);
}

BpParseResult BpJsonLoader::parse(std::span<const uint8_t> data, std::string* error) {
  // With exceptions off, a malformed or empty body comes back as a discarded value instead of
  // throwing.
  auto doc = nlohmann::json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    if (error) *error = "not a JSON object";
    return {};
  }
  return doc;
}

}  // namespace tw
