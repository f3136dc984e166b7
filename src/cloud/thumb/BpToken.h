/*
 * Holds what one thumbnail request asked for, together with the id of the task that serves it.
 * Everything except the path is fixed at construction.
 */
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/thumb/IBpIconListenner.h"

namespace tw {

// One request for a thumbnail; requests for the same sized address share one download.
class BpToken {
 public:
  BpToken(uint32_t taskId, std::string realThumbUrl, std::string thumbUrl, std::string path,
          int32_t thumbType, std::any userData, std::shared_ptr<IBpIconListenner> listener);

  uint32_t mTaskId() const { return mTaskId_; }
  const std::string& mRealThumbUrl() const { return mRealThumbUrl_; }
  const std::string& mThumbUrl() const { return mThumbUrl_; }
  int32_t mThumbType() const { return mThumbType_; }
  const std::string& mPath() const { return mPath_; }
  const std::any& mUserData() const { return mUserData_; }
  const std::shared_ptr<IBpIconListenner>& mListenner() const { return mListenner_; }
  void setPath(std::string path) { mPath_ = std::move(path); }

 private:
  const uint32_t mTaskId_;
  // The manager's map key; cancelLoadIcon finds the waiting list by it, so it must not change.
  const std::string mRealThumbUrl_;
  const std::string mThumbUrl_;
  const int32_t mThumbType_;
  std::string mPath_;
  const std::any mUserData_;
  // May be null; the manager then skips this token when the download ends.
  const std::shared_ptr<IBpIconListenner> mListenner_;
};

}  // namespace tw
