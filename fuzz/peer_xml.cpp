// The peer command readers on arbitrary bytes: a received command and an answer card. Avatars
// that a card carries are written under the scratch home of the fuzzing process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ScratchHome.h"
#include "peer/store/TpFileManager.h"
#include "peer/xml/TpActionParser.h"

namespace {

// A card's fields stay within the descriptor widths, and its avatar inside the documents folder.
void checkCard(const tw::TpPeer* peer, const std::filesystem::path& home) {
  if (!peer) return;
  if (peer->mPeerId && peer->mPeerId->size() > 19) std::abort();
  if (peer->mIp && !tw::TpPeer::isDottedIPv4(*peer->mIp)) std::abort();
  if (peer->mPort && !tw::TpPeer::isDecimalPort(*peer->mPort)) std::abort();
  if (auto icon = peer->getIconPath()) {
    const auto where = std::filesystem::weakly_canonical(*icon);
    const auto root = std::filesystem::weakly_canonical(home);
    auto [r, w] = std::mismatch(root.begin(), root.end(), where.begin(), where.end());
    if (r != root.end() || w == where.end()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path documents = tw::fuzz::scratchHome() / "Documents";
  static const tw::TpFileManager files(documents);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tw::TpActionParserResult result = tw::TpActionParser::parseRequestXml(bytes, &files);
  if (result.mGroup) {
    for (const auto& file : result.mGroup->mFileList) (void)file->mFilePath.size();
  }
  checkCard(result.mPeer.get(), documents);
  checkCard(tw::TpActionParser::deviceFromServerInfo(bytes, &files).get(), documents);
  return 0;
}
