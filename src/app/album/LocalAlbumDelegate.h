// What the album manager tells its observers, always on the main thread. Every operation is
// optional: an observer overrides those it wants.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/album/FileItem.h"

namespace tw {

using FileItemList = std::vector<std::shared_ptr<FileItem>>;

class LocalAlbumDelegate {
 public:
  virtual ~LocalAlbumDelegate() = default;
  // After each getDataWithObserver(), with the manager's state number.
  virtual void currentStateOfLocalAlbumManager(int32_t state) { (void)state; }
  // During an export: once for each photo as its turn comes (index 0 to total - 1), then once
  // with index equal to total when the export has ended.
  virtual void currentFileIndex(int32_t index, int32_t total) {
    (void)index;
    (void)total;
  }
  // The library's photos when the listing ends and after each later getDataWithObserver(): a
  // list of the observer's own, holding the shared photos.
  virtual void arrayOfAllFile(FileItemList files) { (void)files; }
};

}  // namespace tw
