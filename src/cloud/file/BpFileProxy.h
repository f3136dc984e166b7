#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/xml/XmlValue.h"

namespace tw {

// One action of a commit answer; for "add_file" it says whether and where to send the bytes.
class BpFileProxy {
 public:
  std::string mPath;
  int32_t mStatus = 0;
  bool mIsNeedUpload = false;  // "need_upload" is "true" in any case
  std::string mTransactionId;
  std::string mUploadUrl;
  std::string mNodeId;
  bool mHasStatus = false;  // whether the action carried a readable status

  // The first action of a "commit_resp" of status 200; none otherwise.
  static std::optional<BpFileProxy> createFileProxyFromDictionary(const XmlValue* answer);
  static BpFileProxy fromAction(const XmlValue& action);
};

}  // namespace tw
