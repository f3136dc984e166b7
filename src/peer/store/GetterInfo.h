// One thumbnail job.
#pragma once

#include <string>

namespace tw {

struct GetterInfo {
  struct Size {
    float width = 0;
    float height = 0;
  };
  std::string mLocalPath;  // the picture
  std::string mThumbPath;  // where its thumbnail goes
  Size mSize;              // requested, in points (one pixel each)
};

}  // namespace tw
