// One album-backup record: a photo of the library exported for the drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "peer/db/DBDateFormat.h"

namespace tw {

struct FileTableItem {
  int64_t ID = 0;                   // given by the database
  std::optional<std::string> mUrl;  // the library asset's address; the key of the record
  std::optional<std::string> mFileName;
  std::optional<std::string> mCID;   // content id of the exported file
  std::optional<std::string> mGCID;  // left empty by the exporter
  int64_t mFileSize = 0;             // whole, never cut to 32 bits
  std::optional<std::string> mLocalPath;
  std::optional<std::string> mThumbnailPath;
  std::optional<std::string> mGroup;
  int32_t mFileType = 0;
  std::optional<DBDateFormat::Date> mCreateDate;

  bool operator==(const FileTableItem&) const = default;
};

}  // namespace tw
