#pragma once

#include "cloud/loader/BpDataLoader.h"

namespace tw {

// A data loader for the service's JSON answers: asks with onlyjson=1 and reads a top-level
// object; anything else parses to nothing.
class BpJsonLoader : public BpDataLoader {
 public:
  BpJsonLoader();
  BpParseResult parse(std::span<const uint8_t> data, std::string* error) override;
};

}  // namespace tw
