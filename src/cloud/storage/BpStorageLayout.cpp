/*
 * Maps user ids, drive paths and picture addresses to local paths under one root, and maps member
 * file paths back again. Input is checked before a path is built, and a refusal travels on as an
 * empty string or nullopt, which the exist checks turn into false. The object holds nothing but
 * the root string, so separate instances with the same root agree on every path.
 */
#include "cloud/storage/BpStorageLayout.h"

#include "cloud/util/Util.h"
#include "common/fs/BpFileManager.h"
#include "rt/AppHome.h"

namespace tw {
namespace {

// Accepts one path component. A slash would add a level, a dot name would stay or climb, and a NUL
// would cut the path short in C file calls.
bool isSafeComponent(std::string_view c) {
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
         c.find('\0') == std::string_view::npos;
}

}  // namespace

BpStorageLayout BpStorageLayout::manager() {
  return BpStorageLayout(rt::documentsDir().string() + "/Tarnwick/Cache/Vesko/");
}

BpStorageLayout::BpStorageLayout(std::string rootDir) : mRootDir(std::move(rootDir)) {
  // empty() is tested first because back() on an empty string is undefined. The closing slash lets
  // the other methods append "Home/" or "Thumb/" directly.
  if (mRootDir.empty() || mRootDir.back() != '/') mRootDir += '/';
}

uint64_t BpStorageLayout::getCacheSize() const { return BpFileManager::getDirSize(mRootDir); }

bool BpStorageLayout::clearCache() const {
  // A root that does not exist counts as already cleared.
  if (!BpFileManager::isDirExist(mRootDir)) return true;
  return BpFileManager::removeDir(mRootDir);
}

bool BpStorageLayout::isSafeDrivePath(std::string_view p) {
  if (p.empty() || p.front() != '/' || p.find('\0') != std::string_view::npos) return false;
  size_t i = 1;
  while (i < p.size()) {
    const size_t j = p.find('/', i);
    const std::string_view c = p.substr(i, j == std::string_view::npos ? p.size() - i : j - i);
    if (!isSafeComponent(c)) return false;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  // The loop never sees the empty component after a final slash: for "/a/" it checks "a", moves i
  // to 3 and ends. This line refuses that case, and also "/" alone, for which the loop does not
  // run.
  return p.size() > 1 && p.back() != '/';
}

std::string BpStorageLayout::getUserDir(std::string_view userId) const {
  if (!isSafeComponent(userId)) return {};
  return mRootDir + "Home/" + std::string(userId);
}

std::string BpStorageLayout::getUserFilePath(std::string_view userId,
                                             std::string_view cloudPath) const {
  const std::string dir = getUserDir(userId);
  if (dir.empty() || !isSafeDrivePath(cloudPath)) return {};
  return dir + std::string(cloudPath);
}

bool BpStorageLayout::isUserFilePathExist(std::string_view userId,
                                          std::string_view cloudPath) const {
  const std::string path = getUserFilePath(userId, cloudPath);
  return !path.empty() && BpFileManager::isFileExist(path);
}

std::optional<std::string> BpStorageLayout::getThumbUrl(std::string_view url, int32_t type) {
  static const char* const kSuffix[] = {"s=sqX72", "s=96X",  "s=180X", "s=240X",
                                        "s=320X",  "s=500X", "s=640X", "s=1024X"};
  // The range check also guards the table index below: eight suffixes for types 100 to 107. Type
  // 102 picks index 2, so "a/b?x=1" becomes "a/b?x=1&s=180X".
  if (url.empty() || type < 100 || type > 107) return std::nullopt;
  std::string sized(url);
  sized += url.find('?') == std::string_view::npos ? '?' : '&';
  sized += kSuffix[type - 100];
  return sized;
}

std::string BpStorageLayout::getThumbFilePath(std::string_view url, int32_t type) const {
  const auto sized = getThumbUrl(url, type);
  if (!sized) return {};
  // The digest covers the size suffix too, so each size of one picture gets its own file.
  return mRootDir + "Thumb/" + getMd5ByUrl(*sized);
}

bool BpStorageLayout::isThumbFileExist(std::string_view url, int32_t type) const {
  const std::string path = getThumbFilePath(url, type);
  return !path.empty() && BpFileManager::isFileExist(path);
}

std::string BpStorageLayout::getMd5ByUrl(std::string_view text) { return Util::md5(text); }

std::optional<std::string> BpStorageLayout::getUserFromLocalFilePath(
    std::string_view localPath) const {
  const std::string home = mRootDir + "Home/";
  // substr clamps to the text's length, so a path shorter than the prefix just compares unequal.
  if (localPath.substr(0, home.size()) != home) return std::nullopt;
  const std::string_view rest = localPath.substr(home.size());
  const size_t slash = rest.find('/');
  // A slash must follow a non-empty id, so the member folder itself, without a trailing slash,
  // yields none.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

std::optional<std::string> BpStorageLayout::getCloudFilePathFromLocalFilePath(
    std::string_view localPath) const {
  const auto user = getUserFromLocalFilePath(localPath);
  if (!user) return std::nullopt;
  // The 5 is the length of "Home/". With root "/r/" and "/r/Home/u1/a.txt", 3 + 5 + 2 skips ten
  // characters and leaves "/a.txt", with its leading slash.
  return std::string(localPath.substr(mRootDir.size() + 5 + user->size()));
}

}  // namespace tw
