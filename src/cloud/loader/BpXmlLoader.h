#pragma once

#include "cloud/loader/BpDataLoader.h"

namespace tw {

// The drive portal's command loader: the XML document set as the POST bytes leaves as a gzip
// member enciphered under the member session id, with empty "Accept-Encoding" and
// "Content-Encoding" fields; the answer is deciphered, inflated and read into a tree.
class BpXmlLoader : public BpDataLoader {
 public:
  BpParseResult parse(std::span<const uint8_t> data, std::string* error) override;

 protected:
  void willStart() override;
};

}  // namespace tw
