// The cache facade of the settings screen: measures and clears the local caches of the cloud
// client and the peer engine on the cloud worker thread, with results on the main thread, and
// names the album backup folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tw {

class TwGetCacheSizeListener {
 public:
  virtual ~TwGetCacheSizeListener() = default;
  virtual void onGetCacheSize(uint64_t bytes) = 0;
};

class TwCleanerListener {
 public:
  virtual ~TwCleanerListener() = default;
  // 0 success, 1 failure.
  virtual void onCompletedWithStatus(int status) = 0;
};

class TwFileManager {
 public:
  static constexpr const char* kCleanCacheFinishedNotification =
      "TW_CLEAN_CACHE_FINISHED_NOTIFICATION";

  // The work holds the listener (a screen) only weakly: one that went away meanwhile hears
  // nothing, and is never ended off the main thread by the worker's last reference.
  static void getCacheSizeWithListener(std::shared_ptr<TwGetCacheSizeListener> listener);
  static void clearCacheWithListener(std::shared_ptr<TwCleanerListener> listener);

  static std::string getCloudAlbumRemotePath();
  static std::string getCloudAlbumBackupPath();

  // ----- the parts, on any thread (the facade runs them on the cloud worker)
  // The bytes of both caches; files in both folders (the cloud cache lies inside the peer
  // cache) are counted once.
  static uint64_t cacheSize(const std::filesystem::path& cloudRoot,
                            const std::filesystem::path& peerCache);
  // Removes everything under `root` but the files `keep` names (and the folders holding them);
  // true when nothing else is left. A missing folder is cleared already.
  static bool clearFolder(const std::filesystem::path& root,
                          const std::function<bool(const std::filesystem::path&)>& keep);
};

}  // namespace tw
