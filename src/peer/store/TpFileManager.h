// Where the peer engine keeps its files, under <documents>/Tarnwick/, and plain file-system
// helpers. Objects are short-lived and hold only the three root paths. Folder path texts end
// with "/".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TpFileManager {
 public:
  static constexpr const char* kAvatarTempName = "spiderman";
  static constexpr const char* kDbName = "Spider.db";

  // A new helper each call, rooted in the application's documents folder.
  static std::shared_ptr<TpFileManager> manager();
  TpFileManager();
  explicit TpFileManager(const std::filesystem::path& documentsDir);

  // Helpers on any path; an empty path is no path.
  static bool mkDir(std::string_view path);
  static bool createFile(std::string_view path);  // empty file, parents made, old one replaced
  static bool isDirExist(std::string_view path);
  static bool isFileExist(std::string_view path);      // an existing item that is not a folder
  static bool removeDir(std::string_view path);        // the item and all inside; logs the outcome
  static bool removeFile(std::string_view path);       // never removes a folder
  static uint64_t getFileSize(std::string_view path);  // the item itself, links not followed
  static uint64_t getDirSize(std::string_view path);   // symbolic links are not followed

  // Category folders under Home; nullopt for an index outside 0-4.
  std::optional<std::string> getSpiderHomePathForType(int32_t type) const;
  // nullopt also for a name that is not one plain file name ("", ".", "..", "/" or NUL).
  std::optional<std::string> getSpiderFilePath(std::string_view name, int32_t type) const;
  std::optional<std::vector<std::string>> getSpiderFileListForType(int32_t type) const;

  // nullopt for a peer id that could leave the avatar folder or name the editor's temporary
  // file: empty, ".", "..", "spiderman", longer than 255 bytes, or holding anything outside
  // letters, digits, ".", ":", "_" and "-".
  std::optional<std::string> getAvatarPath(std::string_view peerId) const;
  bool ensureAvatarHome() const;
  bool isAvatarExist(std::string_view peerId) const;
  std::string getAvatarTempPath() const;
  std::string getSpiderAlumbBackupPath() const;
  std::string getSpiderDbPath() const;
  std::string getSpiderDbName() const { return kDbName; }
  std::string getThumbHomePath() const;
  // Thumb/<lower-case hex MD5 of the path's bytes>; nullopt for an empty path.
  std::optional<std::string> getThumbPathForFullPath(std::string_view fullPath) const;

  uint64_t getCacheSize() const;
  bool clearCache() const;  // true when the cache folder is gone afterwards

  static int32_t categoryOfFile(std::string_view nameOrPath);
  static std::string categoryStringOfFile(std::string_view nameOrPath);
  // The folder name of a category inside Home ("music", "video", "image", "txt", "other").
  static std::optional<std::string> folderNameOfCategory(int32_t type);

  const std::string& rootDir() const { return mRootDir; }
  const std::string& cachePath() const { return mCachePath; }
  const std::string& spiderPath() const { return mSpiderPath; }

 private:
  std::string mRootDir;
  std::string mCachePath;
  std::string mSpiderPath;
};

}  // namespace tw
