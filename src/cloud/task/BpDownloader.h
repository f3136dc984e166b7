#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/task/BpTask.h"
#include "rt/RunLoop.h"

namespace tw {

class BpThread;

// One drive file fetched by its address into a local path. The exchange runs on the worker
// thread; the body goes to "<path>~tmp" in pieces and is moved into place only when it is
// whole and of the announced length; a failed or stopped download removes it. No two downloads
// write one temporary file at once: the later one fails with kErrCreateFile. Outcomes return
// to the thread that started it.
class BpDownloader : public BpTask, public IBpUrlLoaderListenner {
 public:
  static constexpr int32_t kErrNoLength = 2000;
  static constexpr int32_t kErrCreateFile = 2001;
  static constexpr int32_t kErrShortBody = 2002;  // the body ended short of (or past) its length
  static constexpr int32_t kErrWriteFile = 2003;  // a write to the temporary file failed
  static constexpr int32_t kErrMoveFile = 2004;
  static constexpr int32_t kErrTooLarge = 2005;  // announced above the download's bound
  static constexpr size_t kWriteThreshold = 16383;

  BpDownloader(std::shared_ptr<BpTaskInfo> info, std::string url, std::string localPath);
  ~BpDownloader() override;

  bool start() override;
  // Drops pending delayed calls aimed at the task and silences it: no outcome is reported
  // after a stop.
  bool stop() override;
  const std::string& mUrl() const { return mUrl_; }
  const std::string& mLocalPath() const { return mLocalPath_; }
  static std::string temporaryPath(const std::string& localPath) { return localPath + "~tmp"; }
  // True while a download writes this temporary file (so a cache clear must leave it).
  static bool isBeingWritten(const std::string& temporaryFile);

  // The URL loader's events, on the worker thread.
  void onResponse(int32_t status, const BpHttpHeaders& headers, BpUrlLoader& loader) override;
  void onReceive(std::span<const uint8_t> data, BpUrlLoader& loader) override;
  void onComplete(int32_t errCode, BpUrlLoader& loader) override;

 protected:
  // The largest announced length taken (0: any); a longer answer fails with kErrTooLarge
  // before anything is written.
  void setMaxSize(uint64_t bytes) { mMaxSize = bytes; }
  // The listener's part of an outcome; the thumbnail task has none.
  virtual void notifyCompleted(int32_t errCode) { (void)errCode; }

 private:
  void doDownloadFile();
  void cancel();            // worker thread: the loader and the file let go
  void fail(int32_t code);  // worker thread
  bool writeBuffer();
  void discardTemporaryFile();  // closes it, and removes it when this download made it
  void handBack(std::function<void(BpDownloader&)> step);
  void onBeginDownload();
  void onDownloadError(int32_t code);
  void onFinishDownload();

  std::shared_ptr<rt::RunLoop> mInvokeThread;
  BpThread& mWorkThread;
  const std::string mUrl_;
  const std::string mLocalPath_;
  // Worker thread only.
  std::shared_ptr<BpUrlLoader> mUrlLoader;
  std::vector<uint8_t> mReceivedData;
  std::FILE* mFileHandle = nullptr;
  int32_t mErrCode = 0;
  uint64_t mFileSize = 0;
  uint64_t mReceived = 0;
  uint64_t mMaxSize = 0;
  bool mEnded = false;
  bool mOwnsTemporaryFile = false;
};

}  // namespace tw
