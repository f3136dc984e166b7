#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "peer/xml/TpShakeFile.h"

namespace tw {

class XmlValue;

// The files of one send request.
class TpSendFileGroup {
 public:
  TpSendFileGroup() { mFileList.reserve(3); }

  int32_t mType = 0;  // 0 local files, 2 drive files offered by share address
  std::vector<std::shared_ptr<TpShakeFile>> mFileList;  // in document order

  // A group from the `Request` table; nullptr when there is no table.
  static std::shared_ptr<TpSendFileGroup> createShareFileGroupFromDictionary(
      const XmlValue* dictionary);
};

}  // namespace tw
