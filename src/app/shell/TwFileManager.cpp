#include "app/shell/TwFileManager.h"

#include <system_error>

#include "cloud/storage/BpStorageLayout.h"
#include "cloud/task/BpDownloader.h"
#include "cloud/task/BpThread.h"
#include "peer/store/TpFileManager.h"
#include "rt/NotificationCenter.h"
#include "ui/MainThread.h"

namespace tw {

namespace fs = std::filesystem;

namespace {

bool isInside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  auto a = fs::weakly_canonical(inner, ec).lexically_normal();
  if (ec) return false;
  auto b = fs::weakly_canonical(outer, ec).lexically_normal();
  if (ec) return false;
  auto rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

// A temporary file that a running download still writes.
bool isBusy(const fs::path& file) { return BpDownloader::isBeingWritten(file.string()); }

}  // namespace

uint64_t TwFileManager::cacheSize(const fs::path& cloudRoot, const fs::path& peerCache) {
  uint64_t peer = TpFileManager::getDirSize(peerCache.string());
  if (!cloudRoot.empty() && !peerCache.empty() && isInside(cloudRoot, peerCache)) return peer;
  return peer + TpFileManager::getDirSize(cloudRoot.string());
}

bool TwFileManager::clearFolder(const fs::path& root,
                                const std::function<bool(const fs::path&)>& keep) {
  std::error_code ec;
  auto status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status)) return true;
  if (!fs::is_directory(status)) {
    if (keep && keep(root)) return true;
    return fs::remove(root, ec) && !ec;
  }
  bool ok = true, kept = false;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path child = it->path();
    ok = clearFolder(child, keep) && ok;
    if (fs::exists(fs::symlink_status(child, ec))) kept = true;
  }
  if (ec) return false;
  if (!kept) {
    fs::remove(root, ec);
    if (ec) return false;
  }
  return ok;
}

void TwFileManager::getCacheSizeWithListener(std::shared_ptr<TwGetCacheSizeListener> listener) {
  auto loop = ui::mainLoopShared();
  // The worker holds the listener (a screen) weakly: a screen must never end off the main
  // thread, as it would if the worker's task held the last reference.
  BpThread::instance().perform([weak = std::weak_ptr(listener), loop] {
    uint64_t size =
        cacheSize(BpStorageLayout::manager().rootDir(), TpFileManager::manager()->cachePath());
    loop->post([weak, size] {
      if (auto listener = weak.lock()) listener->onGetCacheSize(size);
    });
  });
}

void TwFileManager::clearCacheWithListener(std::shared_ptr<TwCleanerListener> listener) {
  rt::NotificationCenter::defaultCenter().post(kCleanCacheFinishedNotification);
  auto loop = ui::mainLoopShared();
  BpThread::instance().perform([weak = std::weak_ptr(listener), loop] {
    // Downloads write on this same thread, so no write is under way while this runs; their
    // temporary files are left for them to finish.
    bool ok = clearFolder(BpStorageLayout::manager().rootDir(), isBusy) &&
              clearFolder(TpFileManager::manager()->cachePath(), isBusy);
    int status = ok ? 0 : 1;
    loop->post([weak, status] {
      if (auto listener = weak.lock()) listener->onCompletedWithStatus(status);
    });
  });
}

std::string TwFileManager::getCloudAlbumRemotePath() { return BpStorageLayout::getImageCloudPath(); }

std::string TwFileManager::getCloudAlbumBackupPath() {
  return TpFileManager::manager()->getSpiderAlumbBackupPath();
}

}  // namespace tw
