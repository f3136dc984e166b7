#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/XmlValue.h"
#include "peer/model/TpPeer.h"
#include "peer/xml/TpActionParserResult.h"

namespace tw {

class TpDevice;
class TpFileManager;

// Writes the peer commands ("server_info_req", "server_info_resp", "send_file_req") and reads
// the received ones. The documents are shared with other installed copies and desktop peers,
// so they are written byte for byte: CR LF after every line but the last, attributes in their
// fixed order.
class TpActionParser {
 public:
  // The own card's avatar, which the engine keeps ready as Base64.
  struct OwnIcon {
    std::string peerId;
    std::optional<std::string> base64;  // present only for an avatar of more than 64 bytes
  };
  // One drive file offered by its share address.
  struct ShareItem {
    std::string name;
    std::string shareUrl;
    uint64_t size = 0;
  };

  static std::string createXmlStringWithCommand(std::string_view type);
  static std::string& endXmlString(std::string& xml);

  // A card document for `device`: its avatar is `own`'s Base64 when the peer ids match, else
  // the file at its icon path (empty without one).
  static std::string xmlStringFromDevice(const TpDevice& device, bool isRequest,
                                         const std::optional<OwnIcon>& own = std::nullopt);
  // nullopt when the two lists differ in length.
  static std::optional<std::string> xmlSendFileFromFilePaths(const std::vector<std::string>& names,
                                                             const std::vector<uint64_t>& sizes);
  static std::string xmlShareFileFromList(const std::vector<ShareItem>& items);

  static std::optional<XmlValue> parseXml(std::string_view bytes);
  static TpActionParserResult parseRequestXml(std::string_view bytes,
                                              const TpFileManager* files = nullptr,
                                              const TpPeer::IconGate& mayStoreIcon = {});
  // The answerer's card from an answer body, or nullptr.
  static std::shared_ptr<TpPeer> deviceFromServerInfo(std::string_view bytes,
                                                      const TpFileManager* files = nullptr,
                                                      const TpPeer::IconGate& mayStoreIcon = {});
  // A peer from a `hostinfo` table (its icon child's text goes along as "icon"); nullptr for
  // no table.
  static std::shared_ptr<TpPeer> createPeerFromDictionary(
      const XmlValue* hostinfo, const TpFileManager* files = nullptr,
      const TpPeer::IconGate& mayStoreIcon = {});
};

}  // namespace tw
