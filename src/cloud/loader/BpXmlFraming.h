#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/xml/XmlValue.h"

namespace tw {

// The drive portal's body framing, both ways: the XML document as one gzip member, enciphered
// with AES-128-ECB (PKCS#7) under the MD5 digest of the member session id.
class BpXmlFraming {
 public:
  using Bytes = std::vector<uint8_t>;

  // None without a session id (there is no key) or when compression fails.
  static std::optional<Bytes> frameBody(std::span<const uint8_t> xml, std::string_view sessionId);
  // The XML bytes inside a framed body; none for an empty body, a wrong key, or not gzip.
  static std::optional<Bytes> unframeBody(std::span<const uint8_t> body,
                                          std::string_view sessionId);
  // unframeBody, then the XML reader; none when any step fails.
  static std::optional<XmlValue> parseBody(std::span<const uint8_t> body,
                                           std::string_view sessionId);
};

}  // namespace tw
