/*
 * Builds the paths of the engine's folders and files and wraps file-system calls so that failures
 * come back as false, 0 or nullopt instead of exceptions. The constructor derives three nested
 * roots, and the path methods append fixed folder names to them without touching the disk. Folders
 * therefore have to be made with mkDir or ensureAvatarHome before files are written. The Spider
 * folder lies inside the cache folder, so clearing the cache also removes what is stored under
 * Spider, while thumbnails sit outside it and stay.
 */
#include "peer/store/TpFileManager.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <system_error>

#include "peer/store/TWTools.h"
#include "rt/AppHome.h"
#include "rt/Log.h"

namespace fs = std::filesystem;

namespace tw {

namespace {

// Indexed by category, like the texts below. The two differ at index 3: documents are stored in
// "txt" but are called "document". Changing a folder name would leave files already stored under
// the old one out of reach.
constexpr const char* kFolders[TWTools::kCategoryCount] = {"music", "video", "image", "txt",
                                                           "other"};
constexpr const char* kCategoryTexts[TWTools::kCategoryCount] = {"music", "video", "image",
                                                                 "document", "other"};

std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// Keeps a name from leaving the folder it is appended to. NUL is refused because C file calls stop
// reading there and would open a different name from the one checked.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::shared_ptr<TpFileManager> TpFileManager::manager() {
  return std::make_shared<TpFileManager>();
}

TpFileManager::TpFileManager() : TpFileManager(rt::documentsDir()) {}

// Each root extends the one before, so the order of assignment matters. "/docs" gives
// "/docs/Tarnwick/", then "/docs/Tarnwick/Cache/" and "/docs/Tarnwick/Cache/Spider/".
TpFileManager::TpFileManager(const fs::path& documentsDir) {
  mRootDir = withSlash(documentsDir.string()) + "Tarnwick/";
  mCachePath = mRootDir + "Cache/";
  mSpiderPath = mCachePath + "Spider/";
}

bool TpFileManager::mkDir(std::string_view path) {
  if (path.empty()) return false;
  const fs::path p{std::string(path)};
  if (p.begin() == p.end()) return false;
  std::error_code ec;
  fs::create_directories(p, ec);
  // create_directories returns false for a folder that already exists, so its return value is not
  // used. Success means no error and a folder at the path afterwards.
  return !ec && fs::is_directory(p, ec);
}

bool TpFileManager::createFile(std::string_view path) {
  if (path.empty()) return false;
  const fs::path p{std::string(path)};
  if (p.has_parent_path() && !mkDir(p.parent_path().string())) return false;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(p, ec))) return false;
  // "wb" creates the file or cuts an existing one to zero length.
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) return false;
  return std::fclose(f) == 0;
}

bool TpFileManager::isDirExist(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(fs::path{std::string(path)}, ec);
}

bool TpFileManager::isFileExist(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  // status follows links: a link to a file counts as a file, and a link whose target is missing
  // does not exist.
  const auto st = fs::status(fs::path{std::string(path)}, ec);
  return fs::exists(st) && !fs::is_directory(st);
}

bool TpFileManager::removeDir(std::string_view path) {
  if (path.empty()) return false;
  std::error_code ec;
  // remove_all reports no error for a missing path, so removing nothing also succeeds. A link is
  // removed itself, not its target.
  fs::remove_all(fs::path{std::string(path)}, ec);
  if (ec) {
    rt::logf("removeDir %.*s failed: %s", static_cast<int>(path.size()), path.data(),
             ec.message().c_str());
    return false;
  }
  rt::logf("removeDir %.*s done", static_cast<int>(path.size()), path.data());
  return true;
}

bool TpFileManager::removeFile(std::string_view path) {
  if (path.empty()) return false;
  const fs::path p{std::string(path)};
  std::error_code ec;
  // fs::remove would delete an empty folder, so folders are refused first. The link itself is
  // examined, which lets a link to a folder be removed. A missing file gives false, unlike in
  // removeDir.
  if (fs::is_directory(fs::symlink_status(p, ec))) return false;
  return fs::remove(p, ec) && !ec;
}

uint64_t TpFileManager::getFileSize(std::string_view path) {
  if (path.empty()) return 0;
  struct stat st {};
  // For a link this is the length of the target text it holds. A missing item and an empty file
  // both give 0.
  if (lstat(std::string(path).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

uint64_t TpFileManager::getDirSize(std::string_view path) {
  if (path.empty()) return 0;
  const fs::path root{std::string(path)};
  std::error_code ec;
  // The top folder itself may be a link to a folder (the documents folder often is); links
  // inside it are counted as links, so a loop of links cannot recurse for ever.
  if (!fs::is_directory(root, ec)) return 0;
  uint64_t total = 0;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // Adds up file lengths, not disk blocks, and folders add nothing themselves. An error part way
  // ends the walk, and the sum so far is returned, so the result can be too low.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(st)) total += getFileSize(it->path().string());
  }
  return total;
}

std::optional<std::string> TpFileManager::folderNameOfCategory(int32_t type) {
  if (type < 0 || type >= TWTools::kCategoryCount) return std::nullopt;
  return kFolders[type];
}

std::optional<std::string> TpFileManager::getSpiderHomePathForType(int32_t type) const {
  auto folder = folderNameOfCategory(type);
  if (!folder) return std::nullopt;
  // Type 3 gives "Home/txt/" under the Spider folder.
  return mSpiderPath + "Home/" + *folder + "/";
}

std::optional<std::string> TpFileManager::getSpiderFilePath(std::string_view name,
                                                            int32_t type) const {
  auto home = getSpiderHomePathForType(type);
  if (!home || !isPlainName(name)) return std::nullopt;
  return *home + std::string(name);
}

std::optional<std::vector<std::string>> TpFileManager::getSpiderFileListForType(
    int32_t type) const {
  auto home = getSpiderHomePathForType(type);
  if (!home) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*home, ec);
  // A folder that cannot be opened, such as one not made yet, gives nullopt; an existing empty one
  // gives an empty list.
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // Subfolders are listed too, and the order is whatever the file system yields.
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::optional<std::string> TpFileManager::getAvatarPath(std::string_view peerId) const {
  if (peerId.empty() || peerId.size() > 255 || peerId == "." || peerId == ".." ||
      peerId == kAvatarTempName) {
    return std::nullopt;
  }
  for (char c : peerId) {
    // With "/" outside the permitted set, the id stays a single path component.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == ':' || c == '_' || c == '-';
    if (!ok) return std::nullopt;
  }
  return mSpiderPath + "Avatar/" + std::string(peerId);
}

bool TpFileManager::ensureAvatarHome() const { return mkDir(mSpiderPath + "Avatar/"); }

bool TpFileManager::isAvatarExist(std::string_view peerId) const {
  auto path = getAvatarPath(peerId);
  return path && isFileExist(*path);
}

std::string TpFileManager::getAvatarTempPath() const {
  return mSpiderPath + "Avatar/" + kAvatarTempName;
}

std::string TpFileManager::getSpiderAlumbBackupPath() const { return mSpiderPath + "Alumb/"; }
std::string TpFileManager::getSpiderDbPath() const { return mSpiderPath + "DB/"; }
std::string TpFileManager::getThumbHomePath() const { return mRootDir + "Thumb/"; }

std::optional<std::string> TpFileManager::getThumbPathForFullPath(std::string_view full) const {
  // Hashing turns a path of any length into one fixed-length name without slashes. It works on the
  // exact bytes, so "/a/b" and "/a//b" get different thumbnails.
  if (full.empty()) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(full.data(), full.size(), digest, &len, EVP_md5(), nullptr) != 1) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < len; ++i) {
    // The high half comes first: byte 0x3f becomes "3f".
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return getThumbHomePath() + name;
}

uint64_t TpFileManager::getCacheSize() const { return getDirSize(mCachePath); }

bool TpFileManager::clearCache() const {
  std::error_code ec;
  // A cache that was never made counts as cleared, and no removal is logged. The folder is not
  // made again here.
  if (!fs::exists(fs::symlink_status(mCachePath, ec))) return true;
  return removeDir(mCachePath);
}

int32_t TpFileManager::categoryOfFile(std::string_view nameOrPath) {
  return TWTools::categoryWithFileName(nameOrPath);
}

std::string TpFileManager::categoryStringOfFile(std::string_view nameOrPath) {
  // Needs no range check: categoryWithFileName returns only the five category constants, 0 to 4.
  return kCategoryTexts[categoryOfFile(nameOrPath)];
}

}  // namespace tw
