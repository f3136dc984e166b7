#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/xml/XmlValue.h"

namespace tw {

// One file (type 1) or folder (type 2) of the drive. Its full drive path is mPath + mFileName.
class BpFile {
 public:
  std::string mPath;  // the folder holding it, ending in "/"
  std::string mFileName;
  int32_t mType = 0;
  int32_t mRevision = 0;
  uint64_t mFileSize = 0;
  std::string mShareUrl;
  bool mHasProps = false;
  // Files only.
  std::string mGcid;
  std::string mCid;
  std::string mSection;
  std::string mThumbUrl;
  std::string mDownloadUrl;
  // Folders only.
  std::string mDcid;
  int32_t mNumFiles = 0;
  int32_t mNumDirs = 0;
  std::string mNodeId;  // properties answers only
  std::string mLastModify;

  // The properties answer ("stat_resp", 200, Response/node); none otherwise.
  static std::shared_ptr<BpFile> createBpFileFromDictionary(const XmlValue* answer);

  // One node's attributes; mPath is left to the caller. None for a name that could leave its
  // folder once joined to a local path: empty, ".", "..", or holding "/" or NUL.
  static std::shared_ptr<BpFile> fromNode(const XmlValue& node);
  static bool isSafeName(const std::string& name);
};

}  // namespace tw
