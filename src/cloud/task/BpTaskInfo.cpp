/*
 * Stores a transfer's texts and progress numbers under two separate locks, so copying a text never
 * holds up a progress step. The number getters take no lock, so a reader may see a new byte count
 * beside the previous percentage.
 */
#include "cloud/task/BpTaskInfo.h"

#include "rt/Log.h"

namespace tw {

// TW_TEXT_FIELD(mCid) defines mCid(), which returns a copy of mCid_ made under the lock.
#define TW_TEXT_FIELD(name)              \
  std::string BpTaskInfo::name() const { \
    std::lock_guard lock(mTextLock);     \
    return name##_;                      \
  }
TW_TEXT_FIELD(mLocalPath)
TW_TEXT_FIELD(mCloudPath)
TW_TEXT_FIELD(mUserId)
TW_TEXT_FIELD(mGcid)
TW_TEXT_FIELD(mCid)
#undef TW_TEXT_FIELD

void BpTaskInfo::setMLocalPath(std::string v) {
  std::lock_guard lock(mTextLock);
  mLocalPath_ = std::move(v);
}
void BpTaskInfo::setMCloudPath(std::string v) {
  std::lock_guard lock(mTextLock);
  mCloudPath_ = std::move(v);
}
void BpTaskInfo::setMUserId(std::string v) {
  std::lock_guard lock(mTextLock);
  mUserId_ = std::move(v);
}
void BpTaskInfo::setMGcid(std::string v) {
  std::lock_guard lock(mTextLock);
  mGcid_ = std::move(v);
}
void BpTaskInfo::setMCid(std::string v) {
  std::lock_guard lock(mTextLock);
  mCid_ = std::move(v);
}

void BpTaskInfo::setFileSize(uint64_t size) {
  std::lock_guard lock(mProgressLock);
  mFileSize_ = size;
}

void BpTaskInfo::setErrCode(int32_t code) {
  std::lock_guard lock(mProgressLock);
  mErrCode_ = code;
}

int32_t BpTaskInfo::percent(uint64_t done, uint64_t total) {
  // Tested before the zero check, so 0 of 0 gives 100. Otherwise the fraction is cut off: 999 of
  // 1000 gives 99.
  if (done == total) return 100;
  if (total == 0) return 0;
  return static_cast<int32_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

void BpTaskInfo::setCurOperatedSize(uint64_t n) {
  std::lock_guard lock(mProgressLock);
  const uint64_t size = mFileSize_;
  if (size == 0) return;
  mCurOperatedSize_ = n;
  // The atomic += yields the new sum. With size 1000 and 300 bytes done, a step of 200 gives 500
  // and progress 50.
  const uint64_t done = mAllCompletedSize_ += n;
  // The byte count of the latest step, not divided by any time.
  mSpeed_ = static_cast<int32_t>(static_cast<uint32_t>(n));
  mProgress_ = percent(done, size);
}

void BpTaskInfo::setTaskInfo(uint64_t step, uint64_t done, uint64_t total) {
  std::lock_guard lock(mProgressLock);
  // The size must be set before the first step, or the step is dropped even though it carries its
  // own total.
  if (mFileSize_ == 0) return;
  mCurOperatedSize_ = step;
  mAllCompletedSize_ = done;
  mFileSize_ = total;
  mSpeed_ = static_cast<int32_t>(static_cast<uint32_t>(step));
  mProgress_ = percent(done, total);
  rt::logf("upload progress %d%% (%llu of %llu, step %llu)", mProgress_.load(),
           static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(step));
}

}  // namespace tw
