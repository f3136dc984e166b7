// The photo library over a folder tree: the root's own files form its first group, each
// sub-folder (with what lies below it) another; pictures are JPEG, PNG and GIF files, movies
// are listed as assets that are not photos. Links are never followed, so nothing outside the
// root is listed or read. Folders are read on a thread of the library's own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FolderPhotoAsset.h"
#include "platform/PhotoLibrary.h"
#include "rt/Thread.h"

namespace tw::plat {

class FolderPhotoLibrary : public PhotoLibrary {
 public:
  // The setting naming the root (environment TARNWICK_PLATFORM_PHOTOS).
  static constexpr const char* kRootKey = "platform.photos";
  // At most this many entries are looked at, and this many folders deep below the root.
  static constexpr size_t kMaxEntries = 200000;
  static constexpr int kMaxDepth = 16;

  // The root from the setting, else defaultRoot(); thumbnails in thumbnailCacheDir().
  FolderPhotoLibrary();
  FolderPhotoLibrary(std::filesystem::path root, std::filesystem::path cacheDir);
  ~FolderPhotoLibrary() override;

  bool available() const override { return true; }
  void enumerateGroups(GroupFn group, FailureFn failure) override;
  void assetForUrl(const std::string& url, AssetFn result, FailureFn failure,
                   std::shared_ptr<rt::RunLoop> answerOn = nullptr) override;

  const std::filesystem::path& root() const { return root_; }

  // What `xdg-user-dir PICTURES` names (when it names something other than the home), else
  // ~/Pictures.
  static std::filesystem::path defaultRoot();
  // <application home>/Caches/PhotoThumbnails.
  static std::filesystem::path thumbnailCacheDir();

  struct ScannedFile {
    std::string relativePath;
    PhotoAsset::Type type;
  };
  struct ScannedGroup {
    std::string name;
    std::vector<ScannedFile> files;  // in name order, folders' files after the files above them
  };
  struct Scan {
    std::optional<PhotoError> error;
    std::vector<ScannedGroup> groups;  // groups without files are left out
  };
  // Reads the tree. A root that cannot be read is kAccessUserDenied (or kDataUnavailable for
  // other failures); a root that does not exist is an empty library.
  static Scan scan(const std::filesystem::path& root);
  // By the name's ending; nullopt for files that are neither pictures nor movies.
  static std::optional<PhotoAsset::Type> typeOfName(const std::string& name);

 private:
  // On the worker: scans, and keeps the assets by id for assetForUrl().
  std::optional<PhotoError> rescan(std::vector<std::shared_ptr<PhotoGroup>>* groups);

  const std::filesystem::path root_;
  const std::filesystem::path cacheDir_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<FolderPhotoAsset>> byId_;
  // Last, so that it is stopped first: nothing runs on it once the members above are gone.
  rt::Thread worker_;
};

}  // namespace tw::plat
