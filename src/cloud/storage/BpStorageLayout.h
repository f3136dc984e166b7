#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Where the cloud client keeps its local files: downloads per member under a mirror of their
// drive path, thumbnails under a digest of their sized address, all below one root that can be
// measured and cleared. The file helpers themselves are BpFileManager's (common/fs); this is the
// layout that the downloads, thumbnails and the cache facade reach through manager().
class BpStorageLayout {
 public:
  // A new layout rooted at <documents>/Tarnwick/Cache/Vesko/ (no shared instance).
  static BpStorageLayout manager();
  explicit BpStorageLayout(std::string rootDir);

  const std::string& rootDir() const { return mRootDir; }

  uint64_t getCacheSize() const;
  bool clearCache() const;

  // root + "Home/" + user id. Empty for a user id that is empty, ".", ".." or holds "/" or NUL.
  std::string getUserDir(std::string_view userId) const;
  // The member folder followed by the drive path. Empty when the user id is refused or the
  // drive path does not start with "/" or has an empty, "." or ".." component or a NUL, so a
  // path from the service never leaves the member's folder.
  std::string getUserFilePath(std::string_view userId, std::string_view cloudPath) const;
  bool isUserFilePathExist(std::string_view userId, std::string_view cloudPath) const;

  // The address with "?" (or "&" when it has one) and the size suffix of the type (100-107);
  // none for an empty address or another type.
  static std::optional<std::string> getThumbUrl(std::string_view url, int32_t thumbType);
  // root + "Thumb/" + md5 of the sized address; empty when there is no sized address.
  std::string getThumbFilePath(std::string_view url, int32_t thumbType) const;
  bool isThumbFileExist(std::string_view url, int32_t thumbType) const;
  static std::string getMd5ByUrl(std::string_view text);

  static std::string getImageCloudPath() { return "/手机相册/"; }
  static std::string getVideoCloudPath() { return "/电影/"; }
  static std::string getAudioCloudPath() { return "/音乐"; }

  // The inverse of getUserFilePath: none for a path outside the member folders.
  std::optional<std::string> getUserFromLocalFilePath(std::string_view localPath) const;
  std::optional<std::string> getCloudFilePathFromLocalFilePath(std::string_view localPath) const;

  static bool isSafeDrivePath(std::string_view cloudPath);

 private:
  std::string mRootDir;  // ends in "/"
};

}  // namespace tw
