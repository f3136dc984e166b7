// Response bodies of the cloud service are gzip members after deciphering.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/GzipUtility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool matches = false;
  size_t largest = 0;
  auto out =
      tw::GzipUtility::decompressDataEx(std::span<const uint8_t>(data, size), &matches, &largest);
  if (out && out->size() > tw::GzipUtility::kMaxInflatedSize) std::abort();
  // Buffers follow what inflated, whatever the member claims as its size.
  if (out && largest > std::max(2 * out->size(), 2 * tw::GzipUtility::kMaxFirstBuffer))
    std::abort();
  if (size < 18 && out) std::abort();
  // Whatever inflated must survive our own round trip (up to a NUL, where compression stops).
  if (out && !out->empty() && out->size() < (1u << 20)) {
    auto member = tw::GzipUtility::compressDataEx(*out);
    if (!member) std::abort();
    auto back = tw::GzipUtility::decompressDataEx(*member, &matches);
    auto nul = std::find(out->begin(), out->end(), uint8_t{0});
    if (!back || !matches || !std::equal(out->begin(), nul, back->begin(), back->end()))
      std::abort();
  }
  return 0;
}
