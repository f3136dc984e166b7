#pragma once

#include "cloud/loader/BpDataLoader.h"

namespace tw {

// The drive portal's command loader: the XML document set as the POST bytes leaves as a gzip
// member enciphered under the member session id, with empty "Accept-Encoding" and
// "Content-Encoding" fields; the answer is deciphered, inflated and read into a tree.
class BpXmlLoader : public BpDataLoader {
 public:
  // Largest framed answer taken: a whole folder's list fits many times over.
  static constexpr size_t kMaxCommandAnswer = size_t{4} << 20;
  // The command could not be framed (no member session id): it fails before anything is sent.
  static constexpr int32_t kErrNotFramed = -1;

  BpXmlLoader();
  BpParseResult parse(std::span<const uint8_t> data, std::string* error) override;

 protected:
  int32_t willStart() override;
};

}  // namespace tw
