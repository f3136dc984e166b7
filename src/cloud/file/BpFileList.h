#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "cloud/file/BpFile.h"
#include "common/xml/XmlValue.h"

namespace tw {

// One listed page of a folder.
class BpFileList {
 public:
  static constexpr int32_t kPageSize = 16;

  int32_t mTotalNum = 0;      // nodes in the folder
  int32_t mCurReturnNum = 0;  // nodes in this answer, as the service says
  int32_t mReceivedNum = 0;   // nodes this answer carried, hidden ones included, as counted here
  int32_t mPageNum = 1;       // pages of the folder
  std::vector<std::shared_ptr<BpFile>> mFileList;  // never missing, possibly empty

  // The list answer ("list_resp", 200, Response); none otherwise. Every item's mPath is the
  // folder path with a "/" added when it lacks one. File nodes of status 3 are left out, as are
  // nodes whose names could leave the folder; both still count in the totals.
  static std::shared_ptr<BpFileList> createBpFileListFromDictionary(const XmlValue* answer,
                                                                    std::string_view basePath);
  static int32_t pageCount(int32_t totalNum);
};

}  // namespace tw
