/*
 * Writes the XML command documents that peers exchange and turns received ones back into peers and
 * file groups. Each writer opens the shared frame with createXmlStringWithCommand, appends one
 * Request element and closes the frame with endXmlString. The readers go the other way: parseXml
 * gives a value tree, nested firstElement calls walk down Tarnwick, Command and Request, and
 * TpPeer or TpSendFileGroup builds the object from what is found. No state is kept between calls.
 */
#include "peer/xml/TpActionParser.h"

#include <cstdio>

#include "common/XmlFormatMake.h"
#include "common/xml/XMLParser.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpDevice.h"
#include "peer/store/TpFileManager.h"

namespace tw {

namespace {

constexpr const char* kCrLf = "\r\n";

// Text that stringByEscape gives nothing for comes out empty. The character references are added
// after the escaping, since escaping them would turn their "&" into "&amp;": a name of a, line
// feed, b leaves as "a&#10;b".
std::string escaped(std::string_view text) {
  std::string out = XmlFormatMake::stringByEscape(text).value_or(std::string());
  // A reader turns a raw line break or tab in an attribute into a blank, so the receiver would
  // take another name than the one this side then uploads: they go as character references.
  std::string exact;
  exact.reserve(out.size());
  for (char c : out) {
    if (c == '\n' || c == '\t' || c == '\r') {
      exact += "&#" + std::to_string(static_cast<int>(c)) + ";";
    } else {
      exact += c;
    }
  }
  return exact;
}

// No path, a file that cannot be opened and one over the size limit all give an empty string, so a
// card is still written, with an empty icon element.
std::string fileBase64(const std::optional<std::string>& path) {
  if (!path || path->empty()) return {};
  FILE* f = std::fopen(path->c_str(), "rb");
  if (!f) return {};
  std::string bytes;
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    bytes.append(buffer, n);
    if (bytes.size() > TpPeer::kMaxIconBytes) break;  // never a whole large file in a command
  }
  std::fclose(f);
  // Tells a file cut off by the break above from one read to its end; exactly kMaxIconBytes still
  // passes.
  if (bytes.size() > TpPeer::kMaxIconBytes) return {};
  return HTTPTools::base64StringFromData(bytes);
}

std::string ampersands(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == '&') {
      out += "&amp;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The blank before the line break is part of the bytes sent. The type is 0 from
// xmlSendFileFromFilePaths and 2 from xmlShareFileFromList, whose lines also carry a url.
std::string requestLine(size_t count, uint64_t total, int type) {
  return "<Request file_num=\"" + std::to_string(count) + "\" total_size=\"" +
         std::to_string(total) + "\" type=\"" + std::to_string(type) + "\"> " + kCrLf;
}

// The first child element of that name (a repeated element comes as a list); nullptr when the
// parent is missing or has none.
const XmlValue* firstElement(const XmlValue* parent, std::string_view name) {
  // Passing a null parent through lets calls be nested without a check at each level.
  if (!parent) return nullptr;
  auto found = parent->elements(name);
  return found.empty() ? nullptr : found.front();
}

// A hostinfo table as the field table of a card: the attributes, and the icon's text.
TpFieldTable fieldsOf(const XmlValue& hostinfo) {
  // The table must be a map, as map() is dereferenced unchecked; createPeerFromDictionary tests
  // that first.
  TpFieldTable fields;
  for (const auto& [name, value] : *hostinfo.map()) {
    if (name == "text") continue;
    if (value.isText()) {
      fields.emplace(name, *value.text());
    } else if (name == "icon") {
      // The icon is a child element, not an attribute, so its text is lifted out under the same
      // key. Of repeated icons the first counts, and other nested elements are dropped.
      auto icons = hostinfo.elements("icon");
      if (!icons.empty()) fields["icon"] = icons.front()->textOr("text");
    }
  }
  return fields;
}

}  // namespace

// The type goes in unescaped, so it must be a plain word like the literals passed here.
std::string TpActionParser::createXmlStringWithCommand(std::string_view type) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Tarnwick version=\"1.0\">\r\n";
  xml += "<Command type=\"";
  xml.append(type);
  xml += "\">\r\n";
  return xml;
}

// Appends to the caller's string and returns that same string, with no line break after the last
// tag.
std::string& TpActionParser::endXmlString(std::string& xml) {
  xml += "</Command>\r\n</Tarnwick>";
  return xml;
}

std::string TpActionParser::xmlStringFromDevice(const TpDevice& device, bool isRequest,
                                                const std::optional<OwnIcon>& own) {
  std::string xml = createXmlStringWithCommand(isRequest ? "server_info_req" : "server_info_resp");
  // The device name travels as Base64, so a reader has to decode it.
  std::string name = HTTPTools::base64StringFromData(device.getDeviceName().value_or(""));
  xml += "<Request>\r\n";
  xml += "<hostinfo server_type=\"tarn_wick\" ip=\"" + device.getIp().value_or("") +
         "\" tw_port=\"" + device.getPort().value_or("") + "\" tw_auth=\"" +
         device.getAuth().value_or("0") + "\"     peer_id=\"" + device.getPeerId().value_or("") +
         "\" device_name=\"" + escaped(name) + "\" os_version=\"" +
         device.getOsVersion().value_or("") + "\" sw_version=\"" +
         device.getUiVersion().value_or("") + "\" product_id=\"" + TpDevice::getProductId() +
         "\">\r\n";
  std::string icon;
  // On a match the icon file is not read, even when own holds no Base64: the icon is then empty.
  if (own && device.getPeerId() && *device.getPeerId() == own->peerId) {
    icon = own->base64.value_or("");
  } else {
    icon = fileBase64(device.getIconPath());
  }
  xml += "<icon type=\"jpg\">" + icon + "</icon>\r\n";
  xml += "</hostinfo>\r\n</Request>\r\n";
  return endXmlString(xml);
}

std::optional<std::string> TpActionParser::xmlSendFileFromFilePaths(
    const std::vector<std::string>& names, const std::vector<uint64_t>& sizes) {
  // The loop below reads sizes by the index of names, so a shorter list would be read past its
  // end.
  if (names.size() != sizes.size()) return std::nullopt;
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  std::string xml = createXmlStringWithCommand("send_file_req");
  xml += requestLine(names.size(), total, 0);
  // Written in place, each line's pieces appended: a batch has thousands of lines.
  size_t namesSize = 0;
  for (const auto& name : names) namesSize += name.size();
  // Only an estimate: the fixed text of a line takes 37 of the 64 bytes, leaving 27 for category
  // and size. Longer lines just make the string grow.
  xml.reserve(xml.size() + namesSize + names.size() * 64 + 64);
  for (size_t i = 0; i < names.size(); ++i) {
    // The spelling "catolog" is what goes over the wire; changing it changes the format for other
    // peers.
    xml.append("<file catolog=\"")
        .append(TpFileManager::categoryStringOfFile(names[i]))
        .append("\" name=\"")
        .append(escaped(names[i]))
        .append("\" size=\"")
        .append(std::to_string(sizes[i]))
        .append("\" />\r\n");
  }
  xml += "</Request>\r\n";
  return endXmlString(xml);
}

std::string TpActionParser::xmlShareFileFromList(const std::vector<ShareItem>& items) {
  uint64_t total = 0;
  for (const auto& item : items) total += item.size;
  std::string xml = createXmlStringWithCommand("send_file_req");
  xml += requestLine(items.size(), total, 2);
  for (const auto& item : items) {
    xml += "<file catolog=\"" + TpFileManager::categoryStringOfFile(item.name) + "\" name=\"" +
           escaped(item.name) + "\" url=\"" + ampersands(item.shareUrl) + "\" size=\"" +
           std::to_string(item.size) + "\" />\r\n";
  }
  xml += "</Request>\r\n";
  return endXmlString(xml);
}

std::optional<XmlValue> TpActionParser::parseXml(std::string_view bytes) {
  return XMLParser::dictionaryForXMLData(bytes, nullptr);
}

std::shared_ptr<TpPeer> TpActionParser::createPeerFromDictionary(
    const XmlValue* hostinfo, const TpFileManager* files, const TpPeer::IconGate& mayStoreIcon) {
  if (!hostinfo || !hostinfo->isMap()) return nullptr;
  return TpPeer::initWithFields(fieldsOf(*hostinfo), files, mayStoreIcon);
}

TpActionParserResult TpActionParser::parseRequestXml(std::string_view bytes,
                                                     const TpFileManager* files,
                                                     const TpPeer::IconGate& mayStoreIcon) {
  // Returned as constructed when the bytes do not parse, no command type is found or the type is
  // neither of the two below.
  TpActionParserResult result;
  std::optional<XmlValue> document = parseXml(bytes);
  if (!document) return result;
  const XmlValue* command = firstElement(firstElement(&*document, "Tarnwick"), "Command");
  const std::string* type = command ? command->textAt("type") : nullptr;
  if (!type) return result;
  if (*type == "server_info_req") {
    result.mPeer = createPeerFromDictionary(
        firstElement(firstElement(command, "Request"), "hostinfo"), files, mayStoreIcon);
    // Set even when no peer could be made, so a caller has to test mPeer as well as the type.
    result.mType = TpActionParserResult::kTypeDeviceInfo;
  } else if (*type == "send_file_req") {
    result.mGroup =
        TpSendFileGroup::createShareFileGroupFromDictionary(firstElement(command, "Request"));
    result.mType = TpActionParserResult::kTypeSendFile;
  }
  return result;
}

std::shared_ptr<TpPeer> TpActionParser::deviceFromServerInfo(std::string_view bytes,
                                                             const TpFileManager* files,
                                                             const TpPeer::IconGate& mayStoreIcon) {
  std::optional<XmlValue> document = parseXml(bytes);
  if (!document) return nullptr;
  // The command's type is not looked at here: a request's card is read just like a response's.
  const XmlValue* command = firstElement(firstElement(&*document, "Tarnwick"), "Command");
  return createPeerFromDictionary(firstElement(firstElement(command, "Request"), "hostinfo"), files,
                                  mayStoreIcon);
}

}  // namespace tw
