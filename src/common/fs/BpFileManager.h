#pragma once

#include <cstdint>
#include <string_view>

namespace tw {

// The small file-system helpers every subsystem uses. They keep no state, never change the
// working folder, and answer false or 0 instead of reporting errors. An empty path stands for
// "none" and fails.
class BpFileManager {
 public:
  BpFileManager() = delete;

  // Creates the folder. A path of several components gets its missing parents and an existing
  // folder counts as success; a path of one component ("name", "/") is created alone and fails
  // when something is already there.
  static bool mkDir(std::string_view path);
  // Makes the parent folder, then an empty file at the path, replacing a file already there
  // (a symbolic link is replaced, not followed). Fails on a folder.
  static bool createFile(std::string_view path);
  // Whether a folder exists there (following symbolic links).
  static bool isDirExist(std::string_view path);
  // Whether something that is not a folder exists there (following symbolic links).
  static bool isFileExist(std::string_view path);
  // Removes the folder and everything in it (links are removed, never followed) and writes a
  // diagnostic line with the path and the outcome.
  static bool removeDir(std::string_view path);
  // Removes what is at the path, unless it is a folder.
  static bool removeFile(std::string_view path);
  // Moves a file or a folder; fails, changing nothing, when something already exists at
  // `newPath`. Across file systems it copies and then removes the original.
  static bool moveFile(std::string_view oldPath, std::string_view newPath);
  // The size of what the path names (following symbolic links); 0 when it cannot be read.
  static std::uint64_t getFileSize(std::string_view path);
  // The total size of everything under a folder; 0 when the path is not a folder. Symbolic
  // links inside count as themselves and are not followed, so the walk always ends.
  static std::uint64_t getDirSize(std::string_view path);
};

}  // namespace tw
