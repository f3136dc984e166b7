// The "Cookie" header that carries a device's descriptor on every peer HTTP request, and the
// Base64 codec of cookie headers and XML commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "peer/model/TpPeer.h"

namespace tw {

class TpDevice;
class TpURLLoader;

class HTTPTools {
 public:
  using CookiePairs = std::vector<std::pair<std::string, std::string>>;

  // The nine pairs of `device`'s card, in the order they go into the header. A loader adds
  // them to its cookie table as they come.
  static CookiePairs cookiePairs(const TpDevice& device);
  // Adds the nine pairs of `device`'s card to the loader's cookie table.
  static void setCookiesToLoader(TpURLLoader& loader, const TpDevice& device);
  // The pairs joined as one header value: "name=value" separated by "; ".
  static std::string cookieHeader(const TpDevice& device);

  // The header's pairs as a table; nullopt for an absent or empty text. Pieces are split at
  // ";", trimmed, and split at their first "=" (the value keeps any later "="); a piece
  // without "=" is skipped and a later name replaces an earlier one. Names are exact.
  static std::optional<TpFieldTable> cookieWithString(std::optional<std::string_view> text);
  // The same splitting, pair by pair in the order of the text.
  static CookiePairs cookieTokens(std::string_view text);

  // Standard alphabet, "=" padding, no line breaks.
  static std::string base64StringFromData(std::span<const uint8_t> bytes);
  static std::string base64StringFromData(std::string_view bytes);
  // Skips characters outside the alphabet, stops at the first "=", drops a final group that
  // lacks its padding. The bytes come back in a string.
  static std::string base64DataFromString(std::string_view text);
};

}  // namespace tw
