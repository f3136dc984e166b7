#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/runner/BpRunnerManager.h"
#include "cloud/storage/BpStorageLayout.h"
#include "cloud/thumb/BpToken.h"
#include "cloud/thumb/IBpIconListenner.h"

namespace tw {

// Fetches drive thumbnails, at most eight at once; every ended fetch leaves the queue. Requests
// for the same sized address share one download, and each of their tokens hears its end. Main
// thread only; the map's lock also guards re-entry from the listeners.
class BpThumbManager : public BpRunnerManager {
 public:
  static constexpr int32_t kMaxConcurrentThumbs = 8;

  BpThumbManager();
  static std::shared_ptr<BpThumbManager> defaultManager();

  // Does not look whether the picture is already there: the caller asks isThumbFileExist
  // first. Null for an address without a sized form (empty, or an unknown type).
  std::shared_ptr<BpToken> loadIcon(const std::string& url, int32_t thumbType, std::any userData,
                                    std::shared_ptr<IBpIconListenner> listener);
  // Withdraws the token; the download stops, silently, when it was the last one.
  void cancelLoadIcon(const std::shared_ptr<BpToken>& token);

  void onChanged(uint32_t newStatus, uint32_t originalStatus,
                 const std::shared_ptr<IBpRunner>& runner) override;

  // For tests and the cache facade: where the pictures go.
  void setFileManager(BpStorageLayout layout);
  size_t pendingAddressCount() const;

 private:
  mutable std::recursive_mutex mMapLock;
  std::map<std::string, std::vector<std::shared_ptr<BpToken>>> mDictionary;
  BpStorageLayout mFileManager;
};

}  // namespace tw
