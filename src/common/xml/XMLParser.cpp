/*
 * Feeds a document held in memory to expat and builds a tree of nested maps from the events. The
 * static forms and the byte-span form all end in the string_view form of objectWithData, which
 * resets the state, registers the handlers, runs the parse and gives the tree away. Meanwhile a
 * stack of map pointers tracks the open elements: a start event adds a map to the top one and
 * pushes it, an end event stores the collected text and pops. A handler that refuses something
 * records a stop reason, which objectWithData looks at after feeding.
 */
#include "common/xml/XMLParser.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

namespace tw {

// expat calls plain functions with a user pointer, so each of these turns that pointer back into
// the parser object and forwards. Being a nested struct lets them reach its private members.
struct XMLParser::Callbacks {
  static XMLParser* self(void* userData) { return static_cast<XMLParser*>(userData); }

  static void XMLCALL start(void* userData, const XML_Char* name, const XML_Char** attributes) {
    self(userData)->startElement(name, attributes);
  }
  static void XMLCALL end(void* userData, const XML_Char*) { self(userData)->endElement(); }
  static void XMLCALL characters(void* userData, const XML_Char* data, int length) {
    self(userData)->characters(data, length);
  }
  static void XMLCALL startCdata(void* userData) { self(userData)->inCdata_ = true; }
  static void XMLCALL endCdata(void* userData) { self(userData)->inCdata_ = false; }
  static void XMLCALL startDoctype(void* userData, const XML_Char*, const XML_Char*,
                                   const XML_Char*, int) {
    self(userData)->fail("document type declarations are not accepted");
  }
};

std::optional<XmlValue> XMLParser::dictionaryForXMLData(std::span<const std::uint8_t> bytes,
                                                        std::string* error) {
  return XMLParser(error).objectWithData(bytes);
}

std::optional<XmlValue> XMLParser::dictionaryForXMLData(std::string_view bytes,
                                                        std::string* error) {
  return XMLParser(error).objectWithData(bytes);
}

std::optional<XmlValue> XMLParser::dictionaryForXMLString(std::string_view text,
                                                          std::string* error) {
  return XMLParser(error).objectWithData(text);
}

XMLParser& XMLParser::initWithError(std::string* error) {
  errorPointer_ = error;
  return *this;
}

std::optional<XmlValue> XMLParser::objectWithData(std::span<const std::uint8_t> bytes) {
  return objectWithData(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<XmlValue> XMLParser::objectWithData(std::string_view bytes) {
  root_ = XmlValue(XmlMap{});
  // The bottom entry is the root map, so the document element is added like any other child. It
  // points into root_, which therefore must not be replaced while the stack is in use.
  dictionaryStack_.assign(1, root_.map());
  textInProgress_.clear();
  inCdata_ = false;
  stopReason_.reset();

  // Every return goes through here, so no pointer to the parser or into the tree outlives the
  // parse. On success the caller's error place is left untouched. root_ is set anew after the
  // move, because a moved-from value has no defined content.
  auto finish = [this](std::optional<std::string> error) -> std::optional<XmlValue> {
    parser_ = nullptr;
    dictionaryStack_.clear();
    textInProgress_.clear();
    if (error) {
      root_ = XmlValue(XmlMap{});
      if (errorPointer_) *errorPointer_ = std::move(*error);
      return std::nullopt;
    }
    std::optional<XmlValue> result(std::move(root_));
    root_ = XmlValue(XmlMap{});
    return result;
  };

  if (bytes.empty()) return finish("no XML data");

  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                      &XML_ParserFree);
  if (!parser) return finish("cannot create an XML parser");
  parser_ = parser.get();
  XML_SetUserData(parser.get(), this);
  XML_SetElementHandler(parser.get(), &Callbacks::start, &Callbacks::end);
  XML_SetCharacterDataHandler(parser.get(), &Callbacks::characters);
  XML_SetCdataSectionHandler(parser.get(), &Callbacks::startCdata, &Callbacks::endCdata);
  XML_SetStartDoctypeDeclHandler(parser.get(), &Callbacks::startDoctype);
  // No external entity handler is installed, so nothing outside the document is ever read.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // expat takes int lengths; feed larger documents in pieces.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::size_t offset = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    std::size_t n = std::min(kChunk, bytes.size() - offset);
    // expat reports unclosed elements only once it is told that the input has ended. A document of
    // 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB, and just the third is marked last.
    bool last = offset + n == bytes.size();
    status = XML_Parse(parser.get(), bytes.data() + offset, static_cast<int>(n), last);
    offset += n;
  } while (status == XML_STATUS_OK && offset < bytes.size());

  // After a stop from a handler expat knows only that it was aborted, so the recorded reason takes
  // precedence over its own message.
  if (status != XML_STATUS_OK || stopReason_) {
    std::string message =
        stopReason_ ? *stopReason_ : XML_ErrorString(XML_GetErrorCode(parser.get()));
    // expat counts lines from 1 but columns from 0, hence the 1 added to the column.
    char where[64];
    std::snprintf(where, sizeof where, " at line %llu, column %llu",
                  static_cast<unsigned long long>(XML_GetCurrentLineNumber(parser.get())),
                  static_cast<unsigned long long>(XML_GetCurrentColumnNumber(parser.get()) + 1));
    return finish(message + where);
  }
  return finish(std::nullopt);
}

void XMLParser::startElement(const char* name, const char** attributes) {
  // expat may still deliver some events after it was told to stop; they must not change the tree.
  if (stopReason_) return;
  // The stack also holds the root entry, so with 256 elements open its size is 257 and the next
  // one is refused.
  if (dictionaryStack_.size() > kMaxDepth) {
    fail("elements nested too deeply");
    return;
  }
  XmlMap element;
  // The array alternates names and values and ends with a null name.
  for (const char** a = attributes; a && a[0] && a[1]; a += 2)
    element.insert_or_assign(std::string(a[0]), XmlValue(std::string(a[1])));

  XmlMap& parent = *dictionaryStack_.back();
  XmlMap* opened = nullptr;
  auto it = parent.find(std::string_view(name));
  // For three children of one name, the first is stored as a plain map, the second turns the entry
  // into a list of two and the third is appended.
  if (it == parent.end()) {
    opened = parent.emplace(std::string(name), XmlValue(std::move(element))).first->second.map();
  } else if (XmlList* siblings = it->second.list()) {
    siblings->push_back(XmlValue(std::move(element)));
    opened = siblings->back().map();
  } else {
    // A second child of this name, or a child named like an attribute: both go into a list.
    XmlList list;
    list.reserve(2);
    list.push_back(std::move(it->second));
    list.push_back(XmlValue(std::move(element)));
    it->second = XmlValue(std::move(list));
    opened = it->second.list()->back().map();
  }
  // Pointers into the tree stay valid: map nodes never move, and a list only grows while the
  // children it holds are closed.
  dictionaryStack_.push_back(opened);
}

// The text buffer is not cleared when a child starts. If an element holds x, then a child
// containing y, then z, the child ends with the text "xy" and the element itself with "z".
void XMLParser::endElement() {
  if (stopReason_ || dictionaryStack_.size() < 2) return;
  if (!textInProgress_.empty()) {
    dictionaryStack_.back()->insert_or_assign(std::string("text"),
                                              XmlValue(std::move(textInProgress_)));
    // A moved-from string has unspecified content, and the next element's text must start empty.
    textInProgress_.clear();
  }
  dictionaryStack_.pop_back();
}

// expat may split one run of text over several calls, so the pieces are appended.
void XMLParser::characters(const char* data, int length) {
  if (stopReason_ || inCdata_ || length <= 0) return;
  textInProgress_.append(data, static_cast<std::size_t>(length));
}

// The first reason is kept, as later ones may just follow from it. XML_FALSE makes the stop final
// rather than a pause.
void XMLParser::fail(std::string message) {
  if (stopReason_) return;
  stopReason_ = std::move(message);
  if (parser_) XML_StopParser(static_cast<XML_Parser>(parser_), XML_FALSE);
}

}  // namespace tw
