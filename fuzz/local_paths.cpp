// Names from outside become local paths in two places: a peer's file name under a category
// folder, and a drive path of the cloud service under the member's folder. The text before the
// first line feed is the member id, the rest the name or drive path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ScratchHome.h"
#include "cloud/storage/BpStorageLayout.h"
#include "peer/store/TpFileManager.h"
#include "peer/transfer/TpReceivePath.h"

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Normalizing changes nothing, so no "." or ".." component or doubled separator slipped in.
void mustBeNormalInside(const std::string& path, const std::string& folder) {
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (normal != path || !startsWith(path, folder) || path.size() <= folder.size()) std::abort();
}

void peerName(std::string_view path) {
  static const tw::TpFileManager files(tw::fuzz::scratchHome() / "Documents");
  const std::string_view name = tw::TpReceivePath::nameOfPath(path);
  const auto joined = tw::TpReceivePath::join(files, name);
  if (!joined) return;
  if (!tw::TpReceivePath::isSafeName(name)) std::abort();
  mustBeNormalInside(*joined, files.spiderPath() + "Home/");
}

void drivePath(std::string_view user, std::string_view path) {
  static const tw::BpStorageLayout layout("/layout/");
  const std::string local = layout.getUserFilePath(user, path);
  if (local.empty()) return;
  if (!tw::BpStorageLayout::isSafeDrivePath(path)) std::abort();
  mustBeNormalInside(local, "/layout/Home/" + std::string(user) + "/");
  // The way back gives the same member and drive path.
  if (layout.getUserFromLocalFilePath(local) != std::string(user) ||
      layout.getCloudFilePathFromLocalFilePath(local) != std::string(path))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t eol = text.find('\n');
  const std::string_view user =
      eol == std::string_view::npos ? std::string_view() : text.substr(0, eol);
  const std::string_view path = eol == std::string_view::npos ? text : text.substr(eol + 1);
  peerName(path);
  drivePath(user, path);
  // Any local path maps back to a member only from inside the member folders.
  static const tw::BpStorageLayout layout("/layout/");
  if (auto member = layout.getUserFromLocalFilePath(text)) {
    if (member->empty() || member->find('/') != std::string::npos) std::abort();
    (void)layout.getCloudFilePathFromLocalFilePath(text);
  }
  return 0;
}
