// Discovery datagrams carry a Base64 device name from any host on the LAN into a fixed field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/tw_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the field width, so short and long destinations are both exercised.
  const size_t cap = data[0] % 64;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);   // NUL-terminated copy
  auto* field = static_cast<uint8_t*>(std::malloc(cap == 0 ? 1 : cap));  // exact width for ASan
  int32_t len = 0;
  int rc = tw::tw_base64_decode(text.c_str(), field, cap, &len);
  const size_t textLen = std::strlen(text.c_str());
  if (rc == 0) {
    if (textLen >= tw::kBase64MaxText || len < 1 || static_cast<size_t>(len) > cap + 1)
      std::abort();
    // The bounded decode is a prefix of the unbounded one.
    auto whole = tw::tw_base64_decode(std::string_view(text));
    // An empty decode has no data pointer at all, which memcmp may not be given.
    if (!whole || whole->size() < static_cast<size_t>(len - 1) ||
        (len > 1 && std::memcmp(whole->data(), field, static_cast<size_t>(len - 1)) != 0))
      std::abort();
    // Re-encoding what was decoded and decoding again is stable (while the text stays below
    // the decoder's limit).
    if (whole->size() <= 765) {
      auto again = tw::tw_base64_encode(std::span<const uint8_t>(*whole));
      if (!again || tw::tw_base64_decode(*again) != whole) std::abort();
    }
  } else if (textLen < tw::kBase64MaxText) {
    std::abort();
  }
  std::free(field);
  return 0;
}
