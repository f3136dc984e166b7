#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/task/BpTask.h"
#include "rt/RunLoop.h"

namespace tw {

class BpThread;

// The body part of an upload: the whole file posted as one streamed body on the worker thread,
// its outcome handed back to the thread that started it. Subclasses add the cookies and the
// protocol around it.
class BpUploader : public BpTask, public IBpUrlLoaderListenner {
 public:
  // The service answers a body with a status and a short text. An answer longer than this is
  // no answer of it: the upload fails with BpDataLoaderResult::BpErrAnswerTooLarge instead of
  // reading on for as long as the service sends.
  static constexpr uint64_t kMaxAnswerBytes = uint64_t{64} << 10;

  BpUploader(std::shared_ptr<BpTaskInfo> info, std::string url, std::string localPath);

  // Drops the pending delayed calls aimed at the task, cancels the current loader (the body's on
  // the worker thread), status 1. A stopped task reports nothing.
  bool stop() override;

  // The URL loader's events, on the worker thread.
  void onResponse(int32_t status, const BpHttpHeaders& headers, BpUrlLoader& loader) override;
  void onSent(int64_t sentSize, int64_t allSentSize, int64_t totalSize,
              BpUrlLoader& loader) override;
  void onReceive(std::span<const uint8_t> data, BpUrlLoader& loader) override;
  void onComplete(int32_t errCode, BpUrlLoader& loader) override;

 protected:
  // Notes the current thread and hands the body to the worker thread.
  void uploadFile();
  virtual void setCookies(BpUrlLoader& loader) { (void)loader; }
  // Outcome steps, on the starting thread; never called once the task is stopped.
  virtual void onBeginUpload() {}
  virtual void onUploadError(int32_t code) { (void)code; }
  virtual void onFinishUpload() {}

  std::shared_ptr<rt::RunLoop> mInvokeThread;
  BpThread& mWorkThread;
  std::string mUrl;
  const std::string mLocalPath;

 private:
  void doUploadFile();
  void cancel();  // worker thread
  void handBack(std::function<void(BpUploader&)> step);

  // Worker thread only.
  std::shared_ptr<BpUrlLoader> mBodyLoader;
  int32_t mErrCode = 0;
  uint64_t mAnswerBytes = 0;
  bool mEnded = false;
};

}  // namespace tw
