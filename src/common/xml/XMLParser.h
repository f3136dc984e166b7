#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml/XmlValue.h"

namespace tw {

// Turns an XML document into nested maps (see XmlValue). The result is a map with one entry, the
// document element's name, whose value is that element's map:
// - each attribute: name -> its text, entities replaced;
// - each child element: name -> the child's map; from the second child of one name on (or when an
//   attribute already has the name) name -> a list of them in document order;
// - "text" -> the character data collected since the previous element end, whitespace included,
//   stored when the element ends (so it replaces an attribute named text). Character data inside
//   CDATA sections is dropped.
//
// The input comes from peers on the LAN and from the service, so a document type declaration
// ends the parse as an error (neither protocol uses one, and no entity can then be declared or
// loaded), and elements nested deeper than kMaxDepth are refused. A failed parse never yields a
// partial tree: the result is none and the error text (with line and column) goes to the
// caller's place.
//
// A parser object serves one parse at a time; the static forms make their own.
class XMLParser {
 public:
  static constexpr std::size_t kMaxDepth = 256;

  XMLParser() = default;
  explicit XMLParser(std::string* error) : errorPointer_(error) {}

  static std::optional<XmlValue> dictionaryForXMLData(std::span<const std::uint8_t> bytes,
                                                      std::string* error);
  static std::optional<XmlValue> dictionaryForXMLData(std::string_view bytes, std::string* error);
  static std::optional<XmlValue> dictionaryForXMLString(std::string_view text, std::string* error);

  // Sets the place where the next parses store their error (nullptr: nowhere).
  XMLParser& initWithError(std::string* error);
  // One parse; the object can be used again, each parse starting empty.
  std::optional<XmlValue> objectWithData(std::span<const std::uint8_t> bytes);
  std::optional<XmlValue> objectWithData(std::string_view bytes);

 private:
  struct Callbacks;
  friend struct Callbacks;

  void startElement(const char* name, const char** attributes);
  void endElement();
  void characters(const char* data, int length);
  void fail(std::string message);

  XmlValue root_;
  std::vector<XmlMap*> dictionaryStack_;
  std::string textInProgress_;
  std::string* errorPointer_ = nullptr;
  bool inCdata_ = false;
  void* parser_ = nullptr;  // the expat parser of the parse in progress
  std::optional<std::string> stopReason_;
};

}  // namespace tw
