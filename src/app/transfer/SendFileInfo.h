// The hand-off of a file selection to the device chooser: local paths, or drive files, in the
// order in which they are to be sent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/file/BpFile.h"

namespace tw {

enum SendFileType { SendFileTypeLocal = 0, SendFileTypeCloud = 1 };

struct SendFileInfo {
  int mFileType = SendFileTypeLocal;
  // SendFileTypeLocal: the local paths.
  std::vector<std::string> mSendFileList;
  // SendFileTypeCloud: the drive files.
  std::vector<std::shared_ptr<BpFile>> mSendBoxFileList;

  static SendFileInfo localPaths(std::vector<std::string> paths) {
    SendFileInfo info;
    info.mFileType = SendFileTypeLocal;
    info.mSendFileList = std::move(paths);
    return info;
  }
  static SendFileInfo boxFiles(std::vector<std::shared_ptr<BpFile>> files) {
    SendFileInfo info;
    info.mFileType = SendFileTypeCloud;
    info.mSendBoxFileList = std::move(files);
    return info;
  }
};

}  // namespace tw
