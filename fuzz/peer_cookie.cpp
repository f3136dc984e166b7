// Cookie headers come with every peer HTTP request: read them with both readers and check that
// what they keep is bounded and well formed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "peer/model/HTTPTools.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpPeerInfo.h"
#include "rt/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto table = tw::HTTPTools::cookieWithString(text)) {
    table->erase("icon");  // no avatar files while fuzzing
    auto peer = tw::TpPeer::initWithFields(*table);
    if (peer->mPeerId && peer->mPeerId->size() > 19) std::abort();
    if (peer->mIp && !tw::TpPeer::isDottedIPv4(*peer->mIp)) std::abort();
    if (peer->mPort && !tw::TpPeer::isDecimalPort(*peer->mPort)) std::abort();
    if (peer->mDeviceName && !tw::rt::isValidUtf8(*peer->mDeviceName)) std::abort();
    // What the writer makes of it reads back to the same name.
    auto back = tw::HTTPTools::cookieWithString(tw::HTTPTools::cookieHeader(*peer));
    if (!back) std::abort();
    auto again = tw::TpPeer::initWithFields(*back);
    if (peer->mDeviceName && peer->mDeviceName->size() <= 44 &&
        again->mDeviceName != peer->mDeviceName) {
      std::abort();
    }
  }
  tw::TpPeerInfo::createPeerFromCookies(text);
  const std::string bytes = tw::HTTPTools::base64DataFromString(text);
  if (bytes.size() > text.size()) std::abort();
  return 0;
}
