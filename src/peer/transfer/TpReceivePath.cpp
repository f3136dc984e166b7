/*
 * Turns a name a peer gives into a local path. The name is first checked component by component,
 * then appended to its category's folder, and the result is checked once more in normalised form.
 * Both checks work on the text alone.
 */
#include "peer/transfer/TpReceivePath.h"

#include <filesystem>

#include "peer/store/TWTools.h"
#include "peer/store/TpFileManager.h"

namespace tw {

std::string_view TpReceivePath::nameOfPath(std::string_view path) {
  // Only one slash goes: "//a.jpg" becomes "/a.jpg", whose empty first component isSafeName
  // refuses.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

bool TpReceivePath::isSafeName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<std::string> TpReceivePath::join(const TpFileManager& files, std::string_view name) {
  if (!isSafeName(name)) return std::nullopt;
  auto folder = files.getSpiderHomePathForType(TWTools::categoryWithFileName(name));
  if (!folder || folder->empty()) return std::nullopt;
  std::string joined = *folder;
  if (joined.back() != '/') joined += '/';
  joined += name;
  // The name check already keeps it inside; this says so independently of how it was built.
  namespace fs = std::filesystem;
  const std::string base = fs::path(*folder).lexically_normal().string();
  const std::string normal = fs::path(joined).lexically_normal().string();
  // The closing slash makes the match end at a folder boundary: with base "/d/img", the path
  // "/d/img2/a" shares the letters but not the prefix "/d/img/".
  const std::string prefix = base.back() == '/' ? base : base + "/";
  if (normal.size() <= prefix.size() || normal.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  return joined;
}

}  // namespace tw
