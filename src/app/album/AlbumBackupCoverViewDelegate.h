// Told by the preparing cover when the export it shows has ended.
#pragma once

namespace tw {

class AlbumBackupCoverViewDelegate {
 public:
  virtual ~AlbumBackupCoverViewDelegate() = default;
  virtual void onWriteFileFinish() = 0;
};

}  // namespace tw
