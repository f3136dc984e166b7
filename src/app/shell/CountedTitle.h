// A title with a count after it, as the screens name a selection or a list: "发送(3)".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw {

inline std::string countedTitle(std::string_view text, size_t count) {
  std::string title(text);
  title += '(';
  title += std::to_string(count);
  title += ')';
  return title;
}

}  // namespace tw
