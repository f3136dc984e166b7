/*
 * Makes text fit for XML content and attribute values by copying it character by character and
 * substituting entities.
 */
#include "common/XmlFormatMake.h"

#include <new>

namespace tw {

std::optional<std::string> XmlFormatMake::stringByEscape(std::string_view text) {
  try {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
      switch (c) {
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '&':
          // An ampersand is escaped even when it already begins an entity: "&lt;" becomes
          // "&amp;lt;", so escape a text just once.
          out += "&amp;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&apos;";
          break;
        default:
          out += c;
          break;
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tw
