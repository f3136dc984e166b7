#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cloud/runner/BpRunnerInfo.h"

namespace tw {

// The progress record of one transfer. The worker thread writes the progress steps while the
// screens read the numbers on the main thread: every number is an atomic, and the steps that
// change several at once hold the record's progress lock (not the runner's own lock, which a
// stop holds on the main thread while it waits for the worker). The texts are set before the
// transfer starts.
class BpTaskInfo : public BpRunnerInfo {
 public:
  std::string mLocalPath() const;
  std::string mCloudPath() const;
  std::string mUserId() const;
  std::string mGcid() const;
  std::string mCid() const;
  void setMLocalPath(std::string v);
  void setMCloudPath(std::string v);
  void setMUserId(std::string v);
  void setMGcid(std::string v);
  void setMCid(std::string v);

  int32_t mProgress() const { return mProgress_; }
  int32_t mSpeed() const { return mSpeed_; }
  uint64_t mFileSize() const { return mFileSize_; }
  uint64_t mCurOperatedSize() const { return mCurOperatedSize_; }
  uint64_t mAllCompletedSize() const { return mAllCompletedSize_; }
  int32_t mErrCode() const { return mErrCode_; }
  void setMProgress(int32_t v) { mProgress_ = v; }
  void setMSpeed(int32_t v) { mSpeed_ = v; }
  void setMErrCode(int32_t v) { mErrCode_ = v; }

  void setFileSize(uint64_t size);
  void setErrCode(int32_t code);
  // Download step: n more bytes arrived. Nothing changes while the size is unknown (0).
  void setCurOperatedSize(uint64_t n);
  // Upload step: `step` bytes sent now, `done` so far, `total` in all.
  void setTaskInfo(uint64_t step, uint64_t done, uint64_t total);  // ...withAllCompletedSize...

  static int32_t percent(uint64_t done, uint64_t total);

 private:
  mutable std::mutex mTextLock;
  std::string mLocalPath_, mCloudPath_, mUserId_, mGcid_, mCid_;

  std::mutex mProgressLock;
  std::atomic<int32_t> mProgress_{0};
  std::atomic<int32_t> mSpeed_{0};
  std::atomic<uint64_t> mFileSize_{0};
  std::atomic<uint64_t> mCurOperatedSize_{0};
  std::atomic<uint64_t> mAllCompletedSize_{0};
  std::atomic<int32_t> mErrCode_{0};
};

}  // namespace tw
