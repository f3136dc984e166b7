#pragma once

#include "cloud/loader/BpDataLoader.h"

namespace tw {

// A data loader for the service's JSON answers: asks with onlyjson=1 and reads a top-level
// object; anything else parses to nothing.
class BpJsonLoader : public BpDataLoader {
 public:
  // Largest JSON answer taken; the member's information is a few hundred bytes.
  static constexpr size_t kMaxJsonAnswer = size_t{1} << 20;

  BpJsonLoader();
  BpParseResult parse(std::span<const uint8_t> data, std::string* error) override;
};

}  // namespace tw
