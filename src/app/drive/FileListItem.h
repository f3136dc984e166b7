// The paging state of one opened drive folder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cloud/file/BpFile.h"

namespace tw {

struct FileListItem {
  // The items loaded so far, in the order the pages returned them.
  std::vector<std::shared_ptr<BpFile>> mFileList;
  // The last page asked for; 0 before the first.
  int32_t mCurPageNumber = 0;
  // More pages may follow.
  bool isRemain = true;
};

}  // namespace tw
