// What the drive's file list asks of the cloud client and the shell: folder pages, batch
// deletes, cancels, the network status, and thumbnails. The defaults are the process's
// (BpFeedBox, BpThumbManager, the storage layout, the application delegate); tests put fakes
// in where a timing must be forced.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/file/FileListener.h"
#include "cloud/thumb/BpToken.h"
#include "cloud/thumb/IBpIconListenner.h"

namespace tw {

struct DriveListEngines {
  // Each returns the task id at once; the listener hears the answer on the main thread.
  std::function<uint32_t(const std::string& userId, const std::string& path, int32_t pageNo,
                         std::shared_ptr<FileListener> listener)>
      listPage;
  std::function<uint32_t(const std::vector<std::string>& paths, const std::vector<int32_t>& types,
                         const std::string& userId, std::shared_ptr<FileListener> listener)>
      deleteFiles;
  std::function<void(uint32_t taskId)> cancel;
  // 0 none, 1 Wi-Fi, 2 mobile.
  std::function<int32_t()> netStatus;

  // The cached thumbnail of a sized address when it is already there.
  std::function<std::optional<std::string>(const std::string& thumbUrl, int32_t thumbType)>
      cachedThumb;
  // Null when the address has no sized form.
  std::function<std::shared_ptr<BpToken>(const std::string& thumbUrl, int32_t thumbType,
                                         std::any userData,
                                         std::shared_ptr<IBpIconListenner> listener)>
      loadIcon;
  std::function<void(const std::shared_ptr<BpToken>& token)> cancelLoadIcon;

  // Sends drive files to a nearby device (the device chooser); empty: sending is not offered.
  std::function<void(const std::vector<std::shared_ptr<BpFile>>& files)> sendFiles;

  static DriveListEngines processEngines();
};

}  // namespace tw
