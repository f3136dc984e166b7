// Escaping of names written into the peer XML commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

class XmlFormatMake {
 public:
  // Replaces < > & " ' by their entities in one pass, so every input character is escaped once.
  // nullopt only when memory runs out.
  static std::optional<std::string> stringByEscape(std::string_view text);
};

}  // namespace tw
