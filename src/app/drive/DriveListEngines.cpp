/*
 * Fills the drive list's table of calls with the process's own services: BpFeedBox for listing,
 * deleting and cancelling, the application delegate for the network status, and the storage layout
 * and BpThumbManager for thumbnails. The lambdas capture nothing and look their service up on each
 * call, so the table can be built early and copied freely.
 */
#include "app/drive/DriveListEngines.h"

#include "app/shell/AppDelegate.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/storage/BpStorageLayout.h"
#include "cloud/thumb/BpThumbManager.h"

namespace tw {

DriveListEngines DriveListEngines::processEngines() {
  DriveListEngines e;
  e.listPage = [](const std::string& userId, const std::string& path, int32_t pageNo,
                  std::shared_ptr<FileListener> listener) {
    // The empty std::any means no user data goes with the request; loadIcon, in contrast, passes
    // on its caller's.
    return BpFeedBox::instance().getUserFileListWithPageNo(userId, path, pageNo, std::any(),
                                                           std::move(listener));
  };
  e.deleteFiles = [](const std::vector<std::string>& paths, const std::vector<int32_t>& types,
                     const std::string& userId, std::shared_ptr<FileListener> listener) {
    return BpFeedBox::instance().deleteFilesWithPaths(paths, types, userId, std::any(),
                                                      std::move(listener));
  };
  e.cancel = [](uint32_t taskId) { BpFeedBox::instance().cancel(taskId); };
  e.netStatus = [] {
    auto* app = AppDelegate::shared();
    // Without an application delegate the status reads as 0.
    return app ? app->getCurNetStatus() : 0;
  };
  e.cachedThumb = [](const std::string& url, int32_t type) -> std::optional<std::string> {
    const BpStorageLayout layout = BpStorageLayout::manager();
    // A path is handed out only if the thumbnail file exists at this moment; none tells the caller
    // that nothing is cached for this address and type.
    if (!layout.isThumbFileExist(url, type)) return std::nullopt;
    return layout.getThumbFilePath(url, type);
  };
  e.loadIcon = [](const std::string& url, int32_t type, std::any userData,
                  std::shared_ptr<IBpIconListenner> listener) {
    return BpThumbManager::defaultManager()->loadIcon(url, type, std::move(userData),
                                                      std::move(listener));
  };
  e.cancelLoadIcon = [](const std::shared_ptr<BpToken>& token) {
    BpThumbManager::defaultManager()->cancelLoadIcon(token);
  };
  return e;
}

}  // namespace tw
