#include "peer/transfer/TpReceivePath.h"

#include <filesystem>

#include "peer/store/TWTools.h"
#include "peer/store/TpFileManager.h"
#include "rt/Utf8.h"

namespace tw {

std::string_view TpReceivePath::nameOfPath(std::string_view path) {
  // Only one slash goes: "//a.jpg" becomes "/a.jpg", whose empty first component isSafeName
  // refuses.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

bool TpReceivePath::isSafeName(std::string_view name) {
  if (name.empty() || !rt::isValidUtf8(name)) return false;
  // The HTTP server refuses control bytes in a path, takes a backslash for a separator and drops
  // the
  // ".." that follows one: an upload of such a name would never reach the file accepted for it.
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part.starts_with("..")) return false;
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
  // The name check already keeps it inside; this says so independently of how it was built:
  // a name that reduces to a path below the folder keeps the joined path below it. (The name
  // alone is reduced, not the whole path: a batch joins every one of its names.)
  namespace fs = std::filesystem;
  const fs::path normal = fs::path(name).lexically_normal();
  if (normal.empty() || normal.is_absolute() || normal.has_root_name() || normal == "." ||
      *normal.begin() == "..") {
    return std::nullopt;
  }
  return joined;
}

}  // namespace tw
