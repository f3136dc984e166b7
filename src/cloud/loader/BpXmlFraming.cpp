/*
 * Packs outgoing XML by compressing and then enciphering it, and takes answers apart in the
 * reverse order, keeping no state between calls.
 */
#include "cloud/loader/BpXmlFraming.h"

#include "cloud/util/Util.h"
#include "common/GzipUtility.h"
#include "common/xml/XMLParser.h"

namespace tw {

std::optional<BpXmlFraming::Bytes> BpXmlFraming::frameBody(std::span<const uint8_t> xml,
                                                           std::string_view sessionId) {
  if (sessionId.empty()) return std::nullopt;
  // Compression has to come first, since enciphered bytes hardly shrink.
  auto member = GzipUtility::compressDataEx(xml);
  if (!member) return std::nullopt;
  return Util::dataByAes(*member, sessionId);
}

std::optional<BpXmlFraming::Bytes> BpXmlFraming::unframeBody(std::span<const uint8_t> body,
                                                             std::string_view sessionId) {
  if (body.empty() || sessionId.empty()) return std::nullopt;
  auto member = Util::dataByunAes(body, sessionId);
  // Empty plaintext cannot hold a gzip member, so it ends here and not in the inflater.
  if (!member || member->empty()) return std::nullopt;
  return GzipUtility::decompressDataEx(*member);
}

std::optional<XmlValue> BpXmlFraming::parseBody(std::span<const uint8_t> body,
                                                std::string_view sessionId) {
  auto xml = unframeBody(body, sessionId);
  if (!xml) return std::nullopt;
  // The parser's message is dropped: callers get the same empty result for a wrong key, bad gzip
  // or bad XML.
  std::string error;
  return XMLParser::dictionaryForXMLData(std::span<const uint8_t>(*xml), &error);
}

}  // namespace tw
