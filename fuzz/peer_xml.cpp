// The peer command readers on arbitrary bytes: a received command and an answer card. Avatars
// that a card carries are written under a scratch folder of the fuzzing process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "peer/store/TpFileManager.h"
#include "peer/xml/TpActionParser.h"

namespace {

// A scratch documents folder for the avatars cards carry, removed when the process ends.
struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tw_fuzz_peer_xml_" + std::to_string(::getpid()));
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Scratch scratch;
  static const tw::TpFileManager files(scratch.dir);
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tw::TpActionParserResult result = tw::TpActionParser::parseRequestXml(bytes, &files);
  if (result.mGroup) {
    for (const auto& file : result.mGroup->mFileList) (void)file->mFilePath.size();
  }
  (void)tw::TpActionParser::deviceFromServerInfo(bytes, &files);
  return 0;
}
