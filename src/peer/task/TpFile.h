// One file of a peer transfer, in either direction. Several threads read and move it at once
// (screens poll it, transports update it): numbers are atomics, texts are guarded copies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TpDevice;
class TpTaskInfo;
class ThumbnailGetter;

enum TpFileStatus : uint32_t {
  TpFileStatusDone = 1,
  TpFileStatusFailed = 2,        // mErrorCode says why
  TpFileStatusTransferring = 4,  //
  TpFileStatusWaiting = 8,       // queued, or accepted and its data not yet started
  TpFileStatusAwaitingReply = 16,
};

enum TpTaskType : uint32_t {
  TpTaskTypeSend = 1,      // this device uploads to the peer
  TpTaskTypeReceive = 2,   // the peer uploads to this device
  TpTaskTypeShare = 3,     // a drive file offered by its share address
  TpTaskTypeDownload = 4,  // this device fetches what the peer shared
};

enum TpFileError : int32_t {
  TpFileErrorRejected = 1,
  TpFileErrorTimeout = 2,
  TpFileErrorWriteFailed = 3,
  TpFileErrorStopped = 4,
};

// A file or a task is unfinished while its status is above 3.
constexpr bool isUnfinishedStatus(uint32_t status) { return status > 3; }

class TpFile : public std::enable_shared_from_this<TpFile> {
  struct PassKey {};

 public:
  using Date = std::chrono::system_clock::time_point;
  static constexpr float kThumbWidth = 80;
  static constexpr float kThumbHeight = 60;

  // Status waiting, progress and speed 0; the name comes from the local path.
  static std::shared_ptr<TpFile> initWithLocalPath(const std::string& localPath, uint64_t size,
                                                   const std::string& remote);
  TpFile(PassKey) {}
  TpFile(const TpFile&) = delete;
  TpFile& operator=(const TpFile&) = delete;

  std::string mCloudPath() const;
  void setMCloudPath(std::string value);
  std::string mName() const;
  void setMName(std::string value);
  uint64_t mSize() const { return mSize_.load(); }
  void setMSize(uint64_t value) { mSize_.store(value); }
  std::string mFullLocalPath() const;
  void setMFullLocalPath(std::string value);
  uint64_t mProgress() const { return mProgress_.load(); }
  void setMProgress(uint64_t value) { mProgress_.store(value); }
  uint64_t addProgress(uint64_t bytes) { return mProgress_.fetch_add(bytes) + bytes; }
  int32_t mSpeed() const { return mSpeed_.load(); }
  void setMSpeed(int32_t value) { mSpeed_.store(value); }
  uint32_t mStatus() const {
    ++statusReads_;
    return mStatus_.load();
  }
  // How often this thread has read a file's status: what a walk of a file list costs.
  static uint64_t statusReadsOnThisThread() { return statusReads_; }
  // Nothing when unchanged. Asks for a thumbnail when an outgoing file is announced (16), or
  // a received or downloaded file is done (1).
  void setMStatus(uint32_t status);
  uint32_t mTaskType() const { return mTaskType_.load(); }
  void setMTaskType(uint32_t value) { mTaskType_.store(value); }
  std::shared_ptr<TpTaskInfo> mTask() const;
  void setMTask(const std::shared_ptr<TpTaskInfo>& task);  // not owned
  std::string mGroupID() const;
  void setMGroupID(std::string value);
  std::optional<Date> mDate() const;
  void setMDate(std::optional<Date> value);
  std::optional<std::string> mDownloadURL() const;
  void setMDownloadURL(std::optional<std::string> value);
  // Receive files: the address of the host whose batch was accepted; the upload of the file
  // is taken from that host only. Empty when the batch came by no address.
  std::string mSenderAddress() const;
  void setMSenderAddress(std::string value);
  int32_t mErrorCode() const { return mErrorCode_.load(); }
  void setMErrorCode(int32_t value) { mErrorCode_.store(value); }

  // Status failed with this reason; the reason is stored first, so a reader that sees the
  // status also sees why.
  void failWithError(int32_t error);
  // A waiting file fails (reason untouched); a transferring one is stopped by its task.
  void cancel();

  // Queues the 80 x 60 thumbnail of the path unless one exists; returns at once.
  static void createThumbForFile(const std::string& fullPath);
  // The maker thumbnails go to (the shell binds it to the worker thread at start-up); none
  // means no thumbnails are made.
  static void setThumbnailGetter(std::shared_ptr<ThumbnailGetter> getter);
  // From the last "/" on, that "/" included; the whole text when it holds none.
  static std::string getNameFromFullPath(std::string_view path);
  static std::string md5(std::string_view text);  // 32 lower-case hex digits
  // A new batch id at every call.
  static std::string createGroupIDWithDevice(const TpDevice& device);
  // Now, moved by the zone's offset from GMT: read as GMT it shows local wall-clock time.
  static Date getCurrentZoneDate();

 private:
  mutable std::mutex mTextMutex;
  std::string mCloudPath_;
  std::string mName_;
  std::atomic<uint64_t> mSize_{0};
  std::string mFullLocalPath_;
  std::atomic<uint64_t> mProgress_{0};
  std::atomic<int32_t> mSpeed_{0};
  std::atomic<uint32_t> mStatus_{0};
  static inline thread_local uint64_t statusReads_ = 0;
  std::atomic<uint32_t> mTaskType_{0};
  std::weak_ptr<TpTaskInfo> mTask_;
  std::string mGroupID_;
  std::optional<Date> mDate_;
  std::optional<std::string> mDownloadURL_;
  std::string mSenderAddress_;
  std::atomic<int32_t> mErrorCode_{0};
};

}  // namespace tw
