// One entry of a photo grid: the library photo (shared with the album manager's list) and
// whether the user has selected it. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "app/album/FileItem.h"

namespace tw {

struct EdeitFileItem {
  std::shared_ptr<FileItem> mFileItem;
  int32_t mFileStatus = 0;  // 0 not selected, 1 selected
};

}  // namespace tw
